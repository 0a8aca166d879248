// PNG through the Windows Imaging Component. Each call initialises COM for its thread as an
// apartment and ends that again; a thread that already has COM in the other mode keeps it, which
// serves as well. The factory and every object taken from it are released before COM is ended.
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <climits>
#include <utility>

#include "runtime/host/com_ref.h"
#include "runtime/host/png_codec_platform.h"

namespace kt2rt::host {

namespace {

// Pairs CoInitializeEx with CoUninitialize. S_FALSE, for a thread already in an apartment, counts
// as success and must be balanced too; a refusal because of the other mode must not be, or the
// thread would lose a reference it still needs.
class ComScope {
public:
    ComScope() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComScope() {
        if (initialised_) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool initialised_;
};

// Needs COM running on this thread, so callers create their ComScope first.
bool makeFactory(ComRef<IWICImagingFactory>& factory) {
    return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, factory.putVoid()));
}

} // namespace

const bool kSystemDecoderReadsOtherImages = true;

bool encodePng(const u8* rgba, int width, int height, std::vector<u8>& png) {
    if (rgba == nullptr || width <= 0 || height <= 0) return false;
    // WIC counts the buffer in 32 bits.
    const u64 stride = u64(width) * 4, total = stride * u64(height);
    // The product is taken in 64 bits so that it cannot wrap first: 32768 x 32768 pixels make
    // 4294967296 bytes, one more than UINT_MAX, and are refused.
    if (total > UINT_MAX) return false;
    std::vector<u8> bgra(rgba, rgba + total);
    // Swaps red and blue in a copy, leaving the caller's pixels alone: 10, 20, 30, 40 becomes 30,
    // 20, 10, 40.
    for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);

    // Declared before the ComRefs because locals are destroyed in reverse order: their releases
    // must come before CoUninitialize.
    const ComScope com;
    ComRef<IWICImagingFactory> factory;
    ComRef<IStream> stream;
    ComRef<IWICBitmapEncoder> encoder;
    ComRef<IWICBitmapFrameEncode> frame;
    // SetPixelFormat may replace this with the nearest format the encoder supports. The comparison
    // after it catches that, since WritePixels would otherwise take the bytes in the wrong layout.
    // The frame has to be committed before the encoder.
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    // A growable stream in memory that frees its memory with the stream.
    if (!makeFactory(factory) || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put())) ||
        FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put())) ||
        FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(frame.put(), nullptr)) ||
        FAILED(frame->Initialize(nullptr)) || FAILED(frame->SetSize(UINT(width), UINT(height))) ||
        FAILED(frame->SetPixelFormat(&format)) ||
        !IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) ||
        FAILED(frame->WritePixels(UINT(height), UINT(stride), UINT(total), bgra.data())) ||
        FAILED(frame->Commit()) || FAILED(encoder->Commit())) {
        return false;
    }
    // The length comes from Stat because the memory block behind the stream can be larger than
    // what was written.
    STATSTG stat{};
    HGLOBAL memory = nullptr;
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) ||
        FAILED(GetHGlobalFromStream(stream.get(), &memory))) {
        return false;
    }
    const auto* bytes = static_cast<const u8*>(GlobalLock(memory));
    if (bytes == nullptr || stat.cbSize.QuadPart == 0) {
        if (bytes != nullptr) GlobalUnlock(memory);
        return false;
    }
    // The block belongs to the stream and goes with it on return, so the bytes are copied out
    // while it is locked.
    png.assign(bytes, bytes + stat.cbSize.QuadPart);
    GlobalUnlock(memory);
    return true;
}

bool decodeImage(const u8* data, std::size_t size, int maxSide, std::vector<u8>& rgba, int& width,
                 int& height, PngProblem* problem) {
    // WIC counts the file in 32 bits.
    if (size > UINT_MAX) return pngRefused(problem, PngProblem::Undecodable);
    const ComScope com;
    ComRef<IWICImagingFactory> factory;
    // The one failure put down to the system and not to the file.
    if (!makeFactory(factory)) return pngRefused(problem, PngProblem::Unavailable);
    // This stream reads the caller's buffer in place, without a copy; data must stay valid until
    // the objects here are released.
    ComRef<IWICStream> stream;
    ComRef<IWICBitmapDecoder> decoder;
    ComRef<IWICBitmapFrameDecode> frame;
    ComRef<IWICFormatConverter> converter;
    if (FAILED(factory->CreateStream(stream.put())) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data), DWORD(size))) ||
        FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, decoder.put())) ||
        FAILED(decoder->GetFrame(0, frame.put())) ||
        FAILED(factory->CreateFormatConverter(converter.put())) ||
        FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA,
                                     WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom))) {
        return pngRefused(problem, PngProblem::Undecodable);
    }
    UINT w = 0, h = 0;
    if (FAILED(converter->GetSize(&w, &h))) return pngRefused(problem, PngProblem::Undecodable);
    // Other formats than PNG are judged here.
    if (w < 1 || h < 1 || w > u32(maxSide) || h > u32(maxSide) || u64(w) * h * 4 > UINT_MAX) {
        return pngRefused(problem, PngProblem::BadSize);
    }
    std::vector<u8> pixels(size_t(w) * h * 4);
    // A null rectangle means the whole image. The stride w * 4 cannot wrap, since w * h * 4 was
    // found to fit and h is at least 1.
    if (FAILED(converter->CopyPixels(nullptr, w * 4, UINT(pixels.size()), pixels.data()))) {
        return pngRefused(problem, PngProblem::Undecodable);
    }
    // The outputs are written only after the last step that can refuse the file.
    rgba = std::move(pixels);
    width = int(w);
    height = int(h);
    return true;
}

} // namespace kt2rt::host
