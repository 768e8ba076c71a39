/*
 * Decodes one 16-byte BC7 block into 16 pixels, written as separate red, green, blue and alpha
 * values. Decode checks the ranges and hands over to DecodeBlock, which finds the mode from the
 * lowest set bit of the first byte and calls the DecodeMode instance compiled for it. That
 * instance draws its fields from a BitReader in stream order, so each read relies on the earlier
 * ones having taken the right width. It then widens the endpoints to 8 bits and blends each pixel
 * between the two ends of its subset. No state is carried from one block to the next.
 */
#include "conversion/bc7_decoder.h"

#include <cstring>

#include "core/errors.h"

namespace vesk::conversion {

// Partition shapes, 16 subset numbers per shape in pixel order (row by row).
const std::uint8_t Bc7Decoder::Partitions2[1024] = {
    0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1,  // 0
    0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1,  // 1
    0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1,  // 2
    0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1,  // 3
    0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 1,  // 4
    0, 0, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1,  // 5
    0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1,  // 6
    0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1,  // 7
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1,  // 8
    0, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 9
    0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1,  // 10
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1,  // 11
    0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 12
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  // 13
    0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 14
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,  // 15
    0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1,  // 16
    0, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // 17
    0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0,  // 18
    0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0,  // 19
    0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // 20
    0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0,  // 21
    0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0,  // 22
    0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 1,  // 23
    0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0,  // 24
    0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0,  // 25
    0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0,  // 26
    0, 0, 1, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0,  // 27
    0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0,  // 28
    0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0,  // 29
    0, 1, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 0,  // 30
    0, 0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0,  // 31
    0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1,  // 32
    0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1,  // 33
    0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0,  // 34
    0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0,  // 35
    0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0,  // 36
    0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0,  // 37
    0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1,  // 38
    0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1,  // 39
    0, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 1, 0,  // 40
    0, 0, 0, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0,  // 41
    0, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0,  // 42
    0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0,  // 43
    0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0,  // 44
    0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1,  // 45
    0, 1, 1, 0, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1,  // 46
    0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0,  // 47
    0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0,  // 48
    0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0,  // 49
    0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0,  // 50
    0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0, 0,  // 51
    0, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1,  // 52
    0, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 1,  // 53
    0, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0,  // 54
    0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 0,  // 55
    0, 1, 1, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 1,  // 56
    0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1,  // 57
    0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1,  // 58
    0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1,  // 59
    0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1,  // 60
    0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0,  // 61
    0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0,  // 62
    0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1,  // 63
};
// Looked up as partition * 16 + pixel. The shapes and the anchor tables must stay in step: in
// shape 3, pixel 15 belongs to subset 1 and pixel 3 to subset 2, which are the values
// Anchors3First[3] and Anchors3Second[3] hold. Pixel 0 is in subset 0 in every shape, so that
// subset needs no anchor table.
const std::uint8_t Bc7Decoder::Partitions3[1024] = {
    0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2,  // 0
    0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1,  // 1
    0, 0, 0, 0, 2, 0, 0, 1, 2, 2, 1, 1, 2, 2, 1, 1,  // 2
    0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1,  // 3
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2,  // 4
    0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 2, 2,  // 5
    0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1,  // 6
    0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1,  // 7
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,  // 8
    0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,  // 9
    0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,  // 10
    0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2,  // 11
    0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2,  // 12
    0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2,  // 13
    0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2,  // 14
    0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0, 2, 2, 2, 0,  // 15
    0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2,  // 16
    0, 1, 1, 1, 0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0,  // 17
    0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2,  // 18
    0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1,  // 19
    0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 0, 2, 2, 2,  // 20
    0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 2, 1, 2, 2, 2, 1,  // 21
    0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2,  // 22
    0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 1, 0, 2, 2, 1, 0,  // 23
    0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0,  // 24
    0, 0, 1, 2, 0, 0, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2,  // 25
    0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1, 0, 1, 1, 0,  // 26
    0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1,  // 27
    0, 0, 2, 2, 1, 1, 0, 2, 1, 1, 0, 2, 0, 0, 2, 2,  // 28
    0, 1, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 2, 2, 2, 2,  // 29
    0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1,  // 30
    0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 1, 1, 2, 2, 2, 1,  // 31
    0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 2, 2, 2,  // 32
    0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 2, 0, 0, 1, 1,  // 33
    0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 2, 2, 0, 2, 2, 2,  // 34
    0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0,  // 35
    0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0,  // 36
    0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0,  // 37
    0, 1, 2, 0, 2, 0, 1, 2, 1, 2, 0, 1, 0, 1, 2, 0,  // 38
    0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1,  // 39
    0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 1, 1,  // 40
    0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2,  // 41
    0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1,  // 42
    0, 0, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2,  // 43
    0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 1, 1,  // 44
    0, 2, 2, 0, 1, 2, 2, 1, 0, 2, 2, 0, 1, 2, 2, 1,  // 45
    0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 1,  // 46
    0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1,  // 47
    0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2,  // 48
    0, 2, 2, 2, 0, 1, 1, 1, 0, 2, 2, 2, 0, 1, 1, 1,  // 49
    0, 0, 0, 2, 1, 1, 1, 2, 0, 0, 0, 2, 1, 1, 1, 2,  // 50
    0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2,  // 51
    0, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2,  // 52
    0, 0, 0, 2, 1, 1, 1, 2, 1, 1, 1, 2, 0, 0, 0, 2,  // 53
    0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2,  // 54
    0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2,  // 55
    0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2,  // 56
    0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2,  // 57
    0, 0, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2,  // 58
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2,  // 59
    0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1,  // 60
    0, 2, 2, 2, 1, 2, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2,  // 61
    0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 62
    0, 1, 1, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 2, 2, 0,  // 63
};
// Anchor pixel of subset 1 of each two-subset shape.
const std::uint8_t Bc7Decoder::Anchors2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15,  2,  8,  2,  2,  8,  8, 15,  2,  8,  2,  2,  8,  8,  2,  2,
    15, 15,  6,  8,  2,  8, 15, 15,  2,  8,  2,  2,  2, 15, 15,  6,
     6,  2,  6,  8, 15, 15,  2,  2, 15, 15, 15, 15, 15,  2,  2, 15,
};
// Anchor pixels of subsets 1 and 2 of each three-subset shape.
const std::uint8_t Bc7Decoder::Anchors3First[64] = {
     3,  3, 15, 15,  8,  3, 15, 15,  8,  8,  6,  6,  6,  5,  3,  3,
     3,  3,  8, 15,  3,  3,  6, 10,  5,  8,  8,  6,  8,  5, 15, 15,
     8, 15,  3,  5,  6, 10,  8, 15, 15,  3, 15,  5, 15, 15, 15, 15,
     3, 15,  5,  5,  5,  8,  5, 10,  5, 10,  8, 13, 15, 12,  3,  3,
};
// The anchor of subset 2 may come before that of subset 1 (shape 3 has 3 here and 15 above), so
// code must compare a pixel with both and not assume an order.
const std::uint8_t Bc7Decoder::Anchors3Second[64] = {
    15,  8,  8,  3, 15, 15,  3,  8, 15, 15, 15, 15, 15, 15, 15,  8,
    15,  8, 15,  3, 15,  8, 15,  8,  3, 15,  6, 10, 15, 15, 10,  8,
    15,  3, 15, 10, 10,  8,  9, 10,  6, 15,  8, 15,  3,  6,  6,  8,
    15,  3, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,  3, 15, 15,  8,
};

// Reads the block's bits least significant first; the whole block is held as
// two 64-bit words so that a field never costs more than a shift or two.
class Bc7Decoder::BitReader {
public:
    // Needs 16 readable bytes at data + start. `position` is the first bit to read, counted from
    // the start of the block and not from the start of `data`.
    BitReader(const std::uint8_t* data, std::int32_t start, std::int32_t position)
        : data_(data), start_(start), position_(position) {
        std::uint8_t bytes[16];
        std::memcpy(bytes, data_ + start_, 16);
        low_ = 0;
        high_ = 0;
        // Building the words from the highest byte down puts byte 0 in bits 0 to 7 of low_ and
        // byte 8 in bits 0 to 7 of high_, whatever the byte order of the machine.
        for (int i = 7; i >= 0; --i) {
            low_ = (low_ << 8) | bytes[i];
            high_ = (high_ << 8) | bytes[i + 8];
        }
    }

    // Takes the next `count` bits and moves past them. A field that spans the two words is joined
    // from both: at position 60 a 7-bit read gets 4 bits from low_ >> 60 and the other 3 from
    // high_ << 4. The position must be below 128 for a read of at least one bit, as the shift of
    // high_ would otherwise reach the width of the word.
    std::uint32_t Read(std::int32_t count) {
        // A field that a mode lacks has width 0; it reads as 0 and leaves the position alone, so
        // callers need no test for it.
        if (count < 1) return 0;
        const int p = position_;
        std::uint64_t bits;
        if (p >= 64) {
            bits = high_ >> (p - 64);
        } else if (p == 0) {
            // Kept apart from the general case because there high_ would be shifted by 64, which
            // is undefined for a 64-bit value.
            bits = low_;
        } else {
            bits = (low_ >> p) | (high_ << (64 - p));
        }
        position_ += count;
        return static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << count) - 1));
    }

private:
    const std::uint8_t* data_;
    std::int32_t start_;
    std::int32_t position_;
    std::uint64_t low_;
    std::uint64_t high_;
};

// Tells whether a pixel's index is stored one bit short. DecodeMode works out the same anchors
// once per block instead of calling this, so a change to the rule has to be made in both places.
// `partition` must be 0 to 63 when there are two or three subsets and is ignored for one.
bool Bc7Decoder::IsAnchor(std::int32_t pixel, std::int32_t, std::int32_t subsets, std::int32_t partition) {
    if (pixel == 0) return true;
    if (subsets == 2) return pixel == Anchors2[partition];
    if (subsets == 3) return pixel == Anchors3First[partition] || pixel == Anchors3Second[partition];
    return false;
}

namespace {

// Widths other than 2 and 3 fall through to the 4-bit table, so `bits` must be 2, 3 or 4.
const std::int32_t* WeightTable(std::int32_t bits) {
    return bits == 2 ? Bc7Decoder::Weights2 : bits == 3 ? Bc7Decoder::Weights3 : Bc7Decoder::Weights4;
}

}  // namespace

// The index is not checked; it has to be below 1 << bits.
std::int32_t Bc7Decoder::Weight(std::int32_t bits, std::int32_t index) { return WeightTable(bits)[index]; }

void Bc7Decoder::Decode(ByteSpan data, std::int32_t offset, std::span<std::uint8_t> red,
                        std::span<std::uint8_t> green, std::span<std::uint8_t> blue,
                        std::span<std::uint8_t> alpha) {
    // The negative test comes first because the cast would turn a negative offset into a huge
    // value. Adding 16 after the cast also keeps an offset near INT32_MAX from overflowing.
    if (offset < 0 || static_cast<std::size_t>(offset) + 16 > data.size() || red.size() < 16 ||
        green.size() < 16 || blue.size() < 16 || alpha.size() < 16) {
        throw OutOfRangeError();
    }
    DecodeBlock(data.data() + offset, red.data(), green.data(), blue.data(), alpha.data());
}

// Decodes a block whose mode is already known. With the mode as a template argument the field
// widths are compile-time constants, and branches for fields the mode lacks are dropped. The reads
// must keep this order: partition, rotation, selection, colours, alphas, p-bits, indices.
template <int Mode>
void Bc7Decoder::DecodeMode(const std::uint8_t* block, std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue,
                            std::uint8_t* alpha, std::size_t stride) {
    constexpr int mode = Mode;
    // The mode prefix is `mode` zero bits and a one, so the fields start at bit mode + 1: in mode
    // 3 the prefix takes bits 0 to 3 and the partition starts at bit 4.
    BitReader reader(block, 0, mode + 1);

    // The field's width limits the shapes a mode can reach: 4 bits select only shapes 0 to 15 of
    // the 64.
    const int partition = static_cast<int>(reader.Read(PartitionBits[mode]));
    const int rotation = static_cast<int>(reader.Read(RotationBits[mode]));
    int selection = 0;
    if constexpr (SelectionBits[mode] > 0) selection = static_cast<int>(reader.Read(1));
    constexpr int subsets = Subsets[mode];
    constexpr int endpoints = 2 * subsets;

    // Room for three subsets of two endpoints; subset s owns rows 2 * s and 2 * s + 1, and the
    // columns are red, green, blue and alpha.
    int ends[6][4] = {};
#pragma GCC unroll 3
    for (int channel = 0; channel < 3; ++channel) {
        // The stream holds the red of every endpoint, then every green, then every blue, so the
        // channel has to be the outer loop.
        for (int e = 0; e < endpoints; ++e) ends[e][channel] = static_cast<int>(reader.Read(ColourBits[mode]));
    }
    if constexpr (AlphaBits[mode] > 0) {
        for (int e = 0; e < endpoints; ++e) ends[e][3] = static_cast<int>(reader.Read(AlphaBits[mode]));
    }

    // A p-bit is an extra lowest bit for all stored channels of an endpoint. It is kept per
    // endpoint even where the stream shares it, so that the widening below treats both kinds
    // alike.
    int pbits[6] = {};
    constexpr bool hasPBits = EndpointPBits[mode] > 0 || SharedPBits[mode] > 0;
    if constexpr (EndpointPBits[mode] > 0) {
        for (int e = 0; e < endpoints; ++e) pbits[e] = static_cast<int>(reader.Read(1));
    } else if constexpr (SharedPBits[mode] > 0) {
        // One bit serves both ends of a subset: the bit of subset 1 goes to endpoints 2 and 3.
        for (int s = 0; s < subsets; ++s) {
            const int p = static_cast<int>(reader.Read(1));
            pbits[2 * s] = p;
            pbits[2 * s + 1] = p;
        }
    }

#pragma GCC unroll 6
    for (int e = 0; e < endpoints; ++e) {
#pragma GCC unroll 4
        for (int channel = 0; channel < 4; ++channel) {
            int width = channel < 3 ? ColourBits[mode] : AlphaBits[mode];
            // A mode without alpha is opaque. This must come before the p-bit is added, which
            // would make the width 1 and the right shift below negative.
            if (width == 0) {
                ends[e][channel] = 255;
                continue;
            }
            int value = ends[e][channel];
            if constexpr (hasPBits) {
                value = (value << 1) | pbits[e];
                ++width;
            }
            // Widens to 8 bits by repeating the top bits at the bottom, so that the largest value
            // becomes 255. A 5-bit 22 gives 176 | 5 = 181, and 31 gives 248 | 7 = 255. The shifts
            // need a width of 4 to 8, counting the p-bit.
            ends[e][channel] = ((value << (8 - width)) | (value >> (2 * width - 8))) & 0xFF;
        }
    }

    // Anchors of subsets 1 and 2 (pixel 0 anchors subset 0); -1 where the
    // mode has no such subset.
    const int anchor1 = subsets == 2 ? Anchors2[partition] : subsets == 3 ? Anchors3First[partition] : -1;
    const int anchor2 = subsets == 3 ? Anchors3Second[partition] : -1;
    constexpr int bits1 = IndexBits[mode];
    int index1[16];
    // The top bit of an anchor's index is always 0 and is not stored. With 3-bit indices and two
    // subsets the 16 indices thus take 14 * 3 + 2 * 2 = 46 bits; a wrong anchor would shift the
    // indices read after it.
    index1[0] = static_cast<int>(reader.Read(bits1 - 1));
#pragma GCC unroll 16
    for (int k = 1; k < 16; ++k) {
        index1[k] = static_cast<int>(reader.Read(k == anchor1 || k == anchor2 ? bits1 - 1 : bits1));
    }
    constexpr int bits2 = IndexBits2[mode];
    int index2[16] = {};
    if constexpr (bits2 > 0) {
#pragma GCC unroll 16
        // The second set follows the whole first set. Its modes have one subset, so pixel 0 is the
        // only anchor.
        for (int k = 0; k < 16; ++k) index2[k] = static_cast<int>(reader.Read(k == 0 ? bits2 - 1 : bits2));
    }

    // Rotation exchanges a colour channel with alpha after blending: the
    // blended values go straight to the exchanged outputs.
    std::uint8_t* out[4] = {red, green, blue, alpha};
    // Rotation 1, 2 or 3 exchanges red, green or blue with alpha. For 2, the blended green lands
    // in the alpha output and the blended alpha in green. The test keeps rotation 0 from indexing
    // out[-1].
    if (rotation > 0) std::swap(out[rotation - 1], out[3]);

    if constexpr (bits2 > 0) {
        // Modes 4 and 5: one subset and separate colour and alpha indices.
        // Each of their few index values is blended once.
        const int colourBits = selection ? bits2 : bits1;
        // The selection bit swaps which index set drives colour and which drives alpha; the widths
        // have to swap together with the index arrays, or an index could run past its palette.
        const int alphaBits = selection ? bits1 : bits2;
        const int* colourIndex = selection ? index2 : index1;
        const int* alphaIndex = selection ? index1 : index2;
        // Eight entries suffice for indices of up to 3 bits; a wider index set would need a larger
        // array.
        std::uint8_t palette[4][8];
        for (int i = 0; i < (1 << colourBits); ++i) {
            const int w = Weight(colourBits, i);
            for (int ch = 0; ch < 3; ++ch) palette[ch][i] = static_cast<std::uint8_t>(Blend(ends[0][ch], ends[1][ch], w));
        }
        for (int i = 0; i < (1 << alphaBits); ++i) {
            palette[3][i] = static_cast<std::uint8_t>(Blend(ends[0][3], ends[1][3], Weight(alphaBits, i)));
        }
#pragma GCC unroll 16
        for (int k = 0; k < 16; ++k) {
            for (int ch = 0; ch < 3; ++ch) out[ch][k * stride] = palette[ch][colourIndex[k]];
            // `stride` is the distance in bytes between successive pixels of one channel. The 16
            // pixels are written as one run, with no gap between the block's rows.
            out[3][k * stride] = palette[3][alphaIndex[k]];
        }
    } else {
        const std::uint8_t* shape = subsets == 2   ? Partitions2 + partition * 16
                                    : subsets == 3 ? Partitions3 + partition * 16
                                                   : nullptr;
        const std::int32_t* weights = WeightTable(bits1);
#pragma GCC unroll 16
        for (int k = 0; k < 16; ++k) {
            // A mode with one subset has no shape, and every pixel uses endpoints 0 and 1.
            // Otherwise a pixel in subset 2, say, blends between ends[4] and ends[5], with one
            // weight for all four channels.
            const int s = shape ? shape[k] : 0;
            const int w = weights[index1[k]];
            const int* e0 = ends[2 * s];
            const int* e1 = ends[2 * s + 1];
            for (int ch = 0; ch < 4; ++ch) out[ch][k * stride] = static_cast<std::uint8_t>(Blend(e0[ch], e1[ch], w));
        }
    }
}


// Checks no bounds: the caller provides 16 readable bytes at `block`, and each output must be
// writable up to index 15 * stride.
void Bc7Decoder::DecodeBlock(const std::uint8_t* block, std::uint8_t* red, std::uint8_t* green,
                             std::uint8_t* blue, std::uint8_t* alpha, std::size_t stride) {
    const std::uint8_t first = block[0];
    // A first byte of 0 names no mode, so the block decodes to zeros in all four channels. The
    // test must come before the bit count, since __builtin_ctz is undefined for 0.
    if (first == 0) {
        for (int k = 0; k < 16; ++k) red[k * stride] = green[k * stride] = blue[k * stride] = alpha[k * stride] = 0;
        return;
    }
    // The number of zero bits below the lowest set bit is the mode: 0x50 has bit 4 as its lowest,
    // giving mode 4, and the bits above it already belong to the fields.
    switch (__builtin_ctz(first)) {
        case 0: DecodeMode<0>(block, red, green, blue, alpha, stride); break;
        case 1: DecodeMode<1>(block, red, green, blue, alpha, stride); break;
        case 2: DecodeMode<2>(block, red, green, blue, alpha, stride); break;
        case 3: DecodeMode<3>(block, red, green, blue, alpha, stride); break;
        case 4: DecodeMode<4>(block, red, green, blue, alpha, stride); break;
        case 5: DecodeMode<5>(block, red, green, blue, alpha, stride); break;
        case 6: DecodeMode<6>(block, red, green, blue, alpha, stride); break;
        // Reached only for 7, because a nonzero byte has at most seven trailing zeros.
        default: DecodeMode<7>(block, red, green, blue, alpha, stride); break;
    }
}

}  // namespace vesk::conversion
