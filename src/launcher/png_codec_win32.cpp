// PNG through the Windows Imaging Component. Each call takes its own imaging factory, with COM
// initialised for the thread as multithreaded for the length of the call (a thread that already
// is a single-threaded apartment stays one), and releases it before COM is ended. A factory kept
// for the thread's life was released only as the thread ended, after the system had ended COM for
// it: under wine the build thread then crashed in that release.
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <climits>
#include <utility>

#include "launcher/com_ref.h"
#include "launcher/png_codec.h"
#include "launcher/png_codec_checks.h"

namespace kt2l {

namespace {

class WicSession {
public:
    WicSession() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                         factory_.putVoid());
    }
    ~WicSession() {
        factory_.reset();
        if (initialised_)
            CoUninitialize();
    }
    WicSession(const WicSession&) = delete;
    WicSession& operator=(const WicSession&) = delete;

    // Null when the factory could not be made.
    IWICImagingFactory* factory() const { return factory_.get(); }

private:
    bool initialised_;
    ComRef<IWICImagingFactory> factory_;
};

}  // namespace

bool decodePng(const void* data, std::size_t size, RgbaImage& image, std::string* error) {
    const WicSession wic;
    IWICImagingFactory* factory = wic.factory();
    if (factory == nullptr)
        return pngFailure(error, "Windows Imaging Component is unavailable");
    if (data == nullptr || size == 0 || size > UINT_MAX)
        return pngFailure(error, kPngUndecodable);
    if (const char* refused = refusePngHeader(data, size))
        return pngFailure(error, refused);
    ComRef<IWICStream> stream;
    ComRef<IWICBitmapDecoder> decoder;
    ComRef<IWICBitmapFrameDecode> frame;
    ComRef<IWICFormatConverter> converter;
    if (FAILED(factory->CreateStream(stream.put())) ||
        FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(data)), DWORD(size))) ||
        FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                decoder.put())) ||
        FAILED(decoder->GetFrame(0, frame.put())) ||
        FAILED(factory->CreateFormatConverter(converter.put())) ||
        FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone,
                                     nullptr, 0.0, WICBitmapPaletteTypeCustom)))
        return pngFailure(error, kPngUndecodable);
    UINT width = 0, height = 0;
    if (FAILED(converter->GetSize(&width, &height)))
        return pngFailure(error, kPngUndecodable);
    // Other formats than PNG are judged here.
    if (width < 1 || width > kMaxDecodedSide || height < 1 || height > kMaxDecodedSide)
        return pngFailure(error, kPngBadSize);
    RgbaImage decoded{int(width), int(height), std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    if (FAILED(converter->CopyPixels(nullptr, width * 4, UINT(decoded.rgba.size()), decoded.rgba.data())))
        return pngFailure(error, kPngUndecodable);
    image = std::move(decoded);
    return true;
}

bool encodePng(const RgbaImage& image, std::vector<std::uint8_t>& png) {
    const WicSession wic;
    IWICImagingFactory* factory = wic.factory();
    if (factory == nullptr || !image.valid())
        return false;
    const UINT stride = UINT(image.width) * 4;
    std::vector<std::uint8_t> bgra = image.rgba;
    for (std::size_t i = 0; i < bgra.size(); i += 4)
        std::swap(bgra[i], bgra[i + 2]);
    // A growable stream in memory that frees its memory with the stream.
    ComRef<IStream> stream;
    ComRef<IWICBitmapEncoder> encoder;
    ComRef<IWICBitmapFrameEncode> frame;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put())) ||
        FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put())) ||
        FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(frame.put(), nullptr)) || FAILED(frame->Initialize(nullptr)) ||
        FAILED(frame->SetSize(UINT(image.width), UINT(image.height))) ||
        FAILED(frame->SetPixelFormat(&format)) || !IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) ||
        FAILED(frame->WritePixels(UINT(image.height), stride, UINT(bgra.size()), bgra.data())) ||
        FAILED(frame->Commit()) || FAILED(encoder->Commit()))
        return false;
    STATSTG stat{};
    HGLOBAL memory = nullptr;
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || FAILED(GetHGlobalFromStream(stream.get(), &memory)))
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(memory));
    if (bytes == nullptr)
        return false;
    png.assign(bytes, bytes + stat.cbSize.QuadPart);
    GlobalUnlock(memory);
    return true;
}

}  // namespace kt2l
