/*
 * ByteReader decodes little-endian fixed-size values, length-prefixed byte strings, UTF-8 text,
 * list counts and enumeration indices from an argument buffer. ByteWriter builds the same encoding
 * in malloc'd storage whose written bytes are wiped when Clear or growth frees it. Reader methods
 * return false and keep only the first failure reason. The compound reads work on a copy of the
 * reader and commit its position only on success, so a failed read leaves the position unchanged.
 * Lengths and counts are limited to 0 .. 2^31 - 1 in both directions.
 */
#include "wire/encoding.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "crypto/secure_bytes.h"

namespace velmo::wire {
namespace {

constexpr size_t kMaxLength = INT32_MAX;
constexpr size_t kFirstCapacity = 64;

}  // namespace

// Each lead byte fixes how many continuation bytes follow and the range of the second byte. For
// example, E0 A0 80 passes, but E0 9F BF fails as overlong, ED A0 80 fails as a surrogate, and F4
// 90 .. fails as past U+10FFFF. C0, C1, F5 and above, and stray continuation bytes all fail at the
// lead.
bool IsValidUtf8(std::span<const uint8_t> bytes) noexcept {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    uint8_t b = bytes[i];
    if (b < 0x80) {
      i++;
      continue;
    }
    size_t extra;
    uint8_t lo = 0x80;  // bounds of the second byte, narrowed below to rule
    uint8_t hi = 0xBF;  // out overlong forms, surrogates and > U+10FFFF
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // This fails when fewer than `extra` bytes follow the lead. For example, with n = 3, i = 1 and
    // extra = 2, only one byte follows.
    if (n - i <= extra) {
      return false;
    }
    if (bytes[i + 1] < lo || bytes[i + 1] > hi) {
      return false;
    }
    for (size_t k = 2; k <= extra; k++) {
      if ((bytes[i + k] & 0xC0) != 0x80) {
        return false;
      }
    }
    i += extra + 1;
  }
  return true;
}

// Always returns false, so callers can return its result directly.
bool ByteReader::Fail(const char* reason) noexcept {
  if (failure_ == nullptr) {
    failure_ = reason;
  }
  return false;
}

bool ByteReader::Take(size_t len, const uint8_t** out) noexcept {
  // On failure pos_ stays where it was.
  if (len > remaining()) {
    return Fail("argument data ends early");
  }
  *out = in_.data() + pos_;
  pos_ += len;
  return true;
}

bool ByteReader::ReadU8(uint8_t* out) noexcept {
  const uint8_t* p;
  if (!Take(1, &p)) {
    return false;
  }
  *out = p[0];
  return true;
}

bool ByteReader::ReadBool(bool* out) noexcept {
  // The byte is inspected before reading, so a value above 1 fails with its own reason and is not
  // consumed. With no byte left, ReadU8 reports the early end instead.
  if (remaining() >= 1 && in_[pos_] > 1) {
    return Fail("boolean byte is neither 0 nor 1");
  }
  uint8_t v;
  if (!ReadU8(&v)) {
    return false;
  }
  *out = v == 1;
  return true;
}

// The value is little-endian: 01 00 00 00 reads as 1.
bool ByteReader::ReadU32(uint32_t* out) noexcept {
  const uint8_t* p;
  if (!Take(4, &p)) {
    return false;
  }
  *out = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return true;
}

bool ByteReader::ReadI32(int32_t* out) noexcept {
  uint32_t v;
  if (!ReadU32(&v)) {
    return false;
  }
  *out = static_cast<int32_t>(v);
  return true;
}

bool ByteReader::ReadLength(size_t* out) noexcept {
  int32_t v;
  // The sign bit sits in the last byte of the little-endian value, so FF FF FF FF is refused
  // before anything is consumed. With fewer than four bytes left, ReadI32 reports the early end
  // instead.
  if (remaining() >= 4 && (in_[pos_ + 3] & 0x80) != 0) {
    return Fail("negative length or count");
  }
  if (!ReadI32(&v)) {
    return false;
  }
  *out = static_cast<size_t>(v);
  return true;
}

bool ByteReader::ReadBytes(std::span<const uint8_t>* out) noexcept {
  // Because the work is done on a copy, a length that reads correctly but whose bytes are missing
  // leaves pos_ before the length prefix.
  ByteReader r = *this;
  size_t len;
  const uint8_t* p;
  if (!r.ReadLength(&len) || !r.Take(len, &p)) {
    return Fail(r.failure_);
  }
  *out = std::span<const uint8_t>(p, len);
  pos_ = r.pos_;
  return true;
}

bool ByteReader::ReadText(std::string_view* out) noexcept {
  ByteReader r = *this;
  std::span<const uint8_t> bytes;
  if (!r.ReadBytes(&bytes)) {
    return Fail(r.failure_);
  }
  // Invalid text fails after the copy took the bytes, so pos_ still sits at the prefix.
  if (!IsValidUtf8(bytes)) {
    return Fail("text is not valid UTF-8");
  }
  *out = std::string_view(reinterpret_cast<const char*>(bytes.data()),
                          bytes.size());
  pos_ = r.pos_;
  return true;
}

bool ByteReader::ReadCount(size_t min_element_len, size_t* out) noexcept {
  ByteReader r = *this;
  size_t count;
  if (!r.ReadLength(&count)) {
    return Fail(r.failure_);
  }
  // Dividing avoids overflowing count * min_element_len. For example, with 4-byte elements and 10
  // bytes remaining, at most 2 elements fit, so a count of 3 fails.
  if (min_element_len > 0 && count > r.remaining() / min_element_len) {
    return Fail("list count exceeds the remaining argument data");
  }
  // Past the data end only the allocation's slack is left: the elements
  // cannot all be there, however many the slack would hold.
  const size_t before_end = r.data_end_ > r.pos_ ? r.data_end_ - r.pos_ : 0;
  // For example, with data ending at byte 8, the count read up to byte 4 and 4-byte elements, only
  // 1 element fits before the data end, even if slack up to the allocation end would hold more.
  if (min_element_len > 0 && count > before_end / min_element_len) {
    return Fail("argument data ends early");
  }
  *out = count;
  pos_ = r.pos_;
  return true;
}

bool ByteReader::ReadEnumIndex(int32_t num_variants, int32_t* out) noexcept {
  ByteReader r = *this;
  int32_t index;
  if (!r.ReadI32(&index)) {
    return Fail(r.failure_);
  }
  // Valid indices are 0 .. num_variants - 1; both negative and too-large values fail.
  if (index < 0 || index >= num_variants) {
    return Fail("enumeration index out of range");
  }
  *out = index;
  pos_ = r.pos_;
  return true;
}

ByteWriter::~ByteWriter() {
  Clear();
}

// The writer's storage is plain malloc'd memory: bytes past size_ were
// never written, so only the first size_ bytes are wiped when it is
// released or moved, and growing does not zero the new room first.
void ByteWriter::Clear() noexcept {
  // Only the first size_ bytes were ever written, so only they are wiped.
  if (data_ != nullptr) {
    crypto::secure_wipe(data_, size_);
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

uint8_t* ByteWriter::Extend(size_t len) {
  if (capacity_ - size_ < len) {
    // Capacity starts at 64 and doubles until the new bytes fit. For example, at size 60 and
    // capacity 64, adding 100 bytes tries 128 (room 68) and then settles on 256.
    size_t want = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
    while (want - size_ < len) {
      want *= 2;
    }
    auto* grown = static_cast<uint8_t*>(std::malloc(want));
    if (grown == nullptr) {
      throw std::bad_alloc();
    }
    if (data_ != nullptr) {
      // Only the written bytes are copied, and then wiped before the old block is freed.
      if (size_ != 0) std::memcpy(grown, data_, size_);
      crypto::secure_wipe(data_, size_);
      std::free(data_);
    }
    data_ = grown;
    capacity_ = want;
  }
  uint8_t* at = data_ + size_;
  size_ += len;
  return at;
}

void ByteWriter::AddU32(uint32_t v) {
  uint8_t* p = Extend(4);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void ByteWriter::AddCount(size_t count) {
  // The check happens before anything is appended, so a failing count leaves the writer as it was.
  if (count > kMaxLength) {
    throw Fault("a length or count does not fit the bridge encoding");
  }
  AddU32(static_cast<uint32_t>(count));
}

void ByteWriter::AddBytes(std::span<const uint8_t> bytes) {
  AddCount(bytes.size());
  if (!bytes.empty()) {
    std::memcpy(Extend(bytes.size()), bytes.data(), bytes.size());
  }
}

std::span<uint8_t> ByteWriter::AddBytesRoom(size_t len) {
  AddCount(len);
  // For len 0, only the zero count is written and an empty span is returned. Otherwise the caller
  // fills the returned span in place.
  if (len == 0) return {};
  return {Extend(len), len};
}

void ByteWriter::AddRaw(std::span<const uint8_t> bytes) {
  if (!bytes.empty()) {
    std::memcpy(Extend(bytes.size()), bytes.data(), bytes.size());
  }
}

void ByteWriter::AddText(std::string_view text) {
  AddBytes(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

OwnedBytes ByteWriter::TakeBytes() {
  // An empty writer still hands out an allocation of length 0 rather than a null pointer.
  if (size_ == 0) {
    Clear();
    return OwnedBytes(AllocateZeroed(0), 0);
  }
  // Shrinking splits the block in place, and the cut-off tail was never
  // written.
  auto* exact = static_cast<uint8_t*>(std::realloc(data_, size_));
  // If realloc fails, the larger original block is handed over instead, still recorded with length
  // size_.
  if (exact == nullptr) {
    exact = data_;
  }
  OwnedBytes out(exact, size_);
  // The writer forgets the block so that its destructor leaves it to `out`.
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  return out;
}

}  // namespace velmo::wire
