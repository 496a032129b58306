/*
 * Holds the out-of-line part of varint reading and the field skipper that Reader::Skip relies on;
 * the one- and two-byte varint cases and the rest of Reader stay inline in the header.
 */
#include "protocol/protobuf.h"

namespace velmo::proto::pb {

bool ReadLongVarint(ByteView* in, uint64_t* out) {
  const uint8_t* p = in->data();
  const size_t n = in->size();
  uint64_t value = 0;
  // Stops after ten bytes or at the end of input; without a byte below 0x80 it returns false and
  // leaves `in` unchanged.
  for (size_t i = 0; i < kMaxVarintBytes && i < n; i++) {
    value |= static_cast<uint64_t>(p[i] & 0x7f) << (7 * i);
    if (p[i] < 0x80) {
      *out = value;
      *in = in->subspan(i + 1);
      return true;
    }
  }
  return false;
}

bool Reader::Skip() {
  if (!ok_) {
    return false;
  }
  // SkipValue reports failure without touching ok_, so Fail here is what makes the reader refuse
  // every later call.
  return SkipValue(wire_type_, field_, depth_) || Fail();
}

// SkipValue consumes one value of the given wire type. A group runs until the
// end-group key of its own field number; groups inside it count towards the
// nesting limit like embedded messages.
bool Reader::SkipValue(WireType type, uint32_t field, int depth) {
  switch (type) {
    case WireType::kVarint: {
      uint64_t ignored;
      return ReadVarint(&in_, &ignored);
    }
    case WireType::kFixed64:
    case WireType::kFixed32: {
      size_t n = type == WireType::kFixed64 ? 8 : 4;
      if (in_.size() < n) {
        return false;
      }
      in_ = in_.subspan(n);
      return true;
    }
    case WireType::kLengthDelimited: {
      ByteView ignored;
      return TakeLengthDelimited(&ignored);
    }
    case WireType::kStartGroup: {
      // The group takes one nesting level itself: a group at depth 99 opens depth 100, and a group
      // inside that is refused.
      if (depth + 1 > kMaxDepth) {
        return false;
      }
      for (;;) {
        uint64_t key;
        if (!ReadVarint(&in_, &key) || key > UINT32_MAX) {
          return false;
        }
        uint32_t inner_field = static_cast<uint32_t>(key >> 3);
        uint32_t inner_type = key & 7;
        if (inner_field == 0 || inner_type > 5) {
          return false;
        }
        if (inner_type == static_cast<uint32_t>(WireType::kEndGroup)) {
          // An end-group key closes this group only if it names the same field; any other field
          // number makes the input malformed.
          return inner_field == field;
        }
        if (!SkipValue(static_cast<WireType>(inner_type), inner_field,
                       depth + 1)) {
          return false;
        }
      }
    }
    // A bare end-group has no group to close.
    case WireType::kEndGroup: return false;
  }
  return false;
}

}  // namespace velmo::proto::pb
