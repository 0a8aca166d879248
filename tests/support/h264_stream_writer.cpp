#include "support/h264_stream_writer.h"

#include <algorithm>
#include <cstddef>

namespace kt3test {

namespace {

using Bytes = std::vector<std::uint8_t>;

class BitWriter {
public:
    void bit(unsigned b) {
        current_ = std::uint8_t(current_ << 1 | (b & 1));
        if (++count_ == 8) {
            bytes_.push_back(current_);
            current_ = 0;
            count_ = 0;
        }
    }
    void bits(unsigned value, int n) {
        for (int i = n - 1; i >= 0; --i) bit(value >> i);
    }
    // Exp-Golomb codes.
    void ue(unsigned value) {
        const unsigned coded = value + 1;
        int length = 0;
        while ((coded >> length) > 1) ++length;
        bits(0, length);
        bits(coded, length + 1);
    }
    void se(int value) { ue(value > 0 ? unsigned(2 * value - 1) : unsigned(-2 * value)); }
    void alignZero() {
        while (count_ != 0) bit(0);
    }
    void trailing() {
        bit(1);
        alignZero();
    }
    Bytes take() { return std::move(bytes_); }

private:
    Bytes bytes_;
    std::uint8_t current_ = 0;
    int count_ = 0;
};

// Start code, header byte, and the payload with an emulation-prevention byte after every two
// zeros that a byte of 0..3 follows.
void appendNal(Bytes& out, std::uint8_t header, const Bytes& rbsp) {
    out.insert(out.end(), {0, 0, 0, 1, header});
    int zeros = 0;
    for (std::uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

std::uint8_t sampleAt(const std::vector<std::uint8_t>& plane, int width, int height, int x, int y) {
    // Samples past the visible area repeat the last row and column.
    x = std::min(x, width - 1);
    y = std::min(y, height - 1);
    return plane[std::size_t(y) * std::size_t(width) + std::size_t(x)];
}

} // namespace

YuvPicture::YuvPicture(int w, int h, std::uint8_t yValue, std::uint8_t uValue, std::uint8_t vValue)
    : width(w), height(h), y(std::size_t(w) * std::size_t(h), yValue),
      u(std::size_t(w / 2) * std::size_t(h / 2), uValue),
      v(std::size_t(w / 2) * std::size_t(h / 2), vValue) {}

Bytes makeH264Picture(const YuvPicture& picture, unsigned idrPicId, int codedHeight) {
    const int mbWidth = (picture.width + 15) / 16;
    const int mbHeight = std::max((picture.height + 15) / 16, codedHeight / 16);
    const int cropRight = (mbWidth * 16 - picture.width) / 2; // in 2-sample units (4:2:0)
    const int cropBottom = (mbHeight * 16 - picture.height) / 2;
    Bytes out;

    BitWriter sps;
    sps.bits(66, 8);   // baseline
    sps.bits(0xC0, 8); // constraint_set0 and 1
    sps.bits(30, 8);   // level 3.0
    sps.ue(0);         // seq_parameter_set_id
    sps.ue(0);         // log2_max_frame_num - 4
    sps.ue(2);         // pic_order_cnt_type: output order is decoding order
    sps.ue(1);         // max_num_ref_frames
    sps.bit(0);        // gaps_in_frame_num_allowed
    sps.ue(unsigned(mbWidth - 1));
    sps.ue(unsigned(mbHeight - 1));
    sps.bit(1); // frame_mbs_only
    sps.bit(1); // direct_8x8_inference
    const bool crop = cropRight != 0 || cropBottom != 0;
    sps.bit(crop);
    if (crop) {
        sps.ue(0);
        sps.ue(unsigned(cropRight));
        sps.ue(0);
        sps.ue(unsigned(cropBottom));
    }
    sps.bit(1);     // vui_parameters_present: only to say that no picture is held back
    sps.bits(0, 5); // aspect ratio, overscan, video signal, chroma location, timing
    sps.bit(0);     // nal_hrd
    sps.bit(0);     // vcl_hrd
    sps.bit(0);     // pic_struct_present
    sps.bit(1);     // bitstream_restriction
    sps.bit(1);     // motion_vectors_over_pic_boundaries
    sps.ue(0);      // max_bytes_per_pic_denom
    sps.ue(0);      // max_bits_per_mb_denom
    sps.ue(16);     // log2_max_mv_length_horizontal
    sps.ue(16);     // log2_max_mv_length_vertical
    sps.ue(0);      // max_num_reorder_frames
    sps.ue(1);      // max_dec_frame_buffering
    sps.trailing();
    appendNal(out, 0x67, sps.take());

    BitWriter pps;
    pps.ue(0);  // pic_parameter_set_id
    pps.ue(0);  // seq_parameter_set_id
    pps.bit(0); // CAVLC
    pps.bit(0); // bottom_field_pic_order_in_frame_present
    pps.ue(0);  // num_slice_groups - 1
    pps.ue(0);  // num_ref_idx_l0_default - 1
    pps.ue(0);  // num_ref_idx_l1_default - 1
    pps.bit(0); // weighted_pred
    pps.bits(0, 2);
    pps.se(0);  // pic_init_qp - 26
    pps.se(0);  // pic_init_qs - 26
    pps.se(0);  // chroma_qp_index_offset
    pps.bit(1); // deblocking_filter_control_present
    pps.bit(0); // constrained_intra_pred
    pps.bit(0); // redundant_pic_cnt_present
    pps.trailing();
    appendNal(out, 0x68, pps.take());

    BitWriter slice;
    slice.ue(0);      // first_mb_in_slice
    slice.ue(7);      // I, every slice of the picture
    slice.ue(0);      // pic_parameter_set_id
    slice.bits(0, 4); // frame_num
    slice.ue(idrPicId);
    slice.bit(0); // no_output_of_prior_pics
    slice.bit(0); // long_term_reference
    slice.se(0);  // slice_qp_delta
    slice.ue(1);  // deblocking off
    const int cw = picture.width / 2;
    const int ch = picture.height / 2;
    for (int my = 0; my < mbHeight; ++my) {
        for (int mx = 0; mx < mbWidth; ++mx) {
            slice.ue(25); // I_PCM
            slice.alignZero();
            for (int yy = 0; yy < 16; ++yy)
                for (int xx = 0; xx < 16; ++xx)
                    slice.bits(sampleAt(picture.y, picture.width, picture.height, mx * 16 + xx,
                                        my * 16 + yy),
                               8);
            for (const auto* plane : {&picture.u, &picture.v})
                for (int yy = 0; yy < 8; ++yy)
                    for (int xx = 0; xx < 8; ++xx)
                        slice.bits(sampleAt(*plane, cw, ch, mx * 8 + xx, my * 8 + yy), 8);
        }
    }
    slice.trailing();
    appendNal(out, 0x65, slice.take());
    return out;
}

} // namespace kt3test
