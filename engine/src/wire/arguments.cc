/*
 * Arguments takes over a caller's buffer and builds a ByteReader over all `cap` bytes, with `len`
 * as the data end. After reading, it checks that the reads stopped exactly at `len`, throwing
 * Fault with the reader's failure or the mismatch.
 */
#include "wire/arguments.h"

#include <string>
#include <utility>

namespace velmo::wire {
namespace {

bool LengthsValid(const uint8_t* data, int32_t cap, int32_t len) {
  return len >= 0 && cap >= len && (cap == 0 || data != nullptr);
}

}  // namespace

Arguments::Arguments(uint8_t* data, int32_t cap, int32_t len) noexcept
    : data_(data), cap_(cap), len_(len) {
  // With bad lengths or cap 0 the reader stays default-constructed. CheckLengths is what reports
  // the bad lengths.
  if (LengthsValid(data, cap, len) && cap > 0) {
    reader_ = ByteReader(std::span<const uint8_t>(data, cap),
                         static_cast<size_t>(len));
  }
}

Arguments::Arguments(Arguments&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      cap_(std::exchange(other.cap_, 0)),
      len_(std::exchange(other.len_, 0)),
      reader_(std::exchange(other.reader_, ByteReader())) {}

void Arguments::CheckLengths() const {
  if (!LengthsValid(data_, cap_, len_)) {
    throw Fault("argument buffer lengths are inconsistent: allocated " +
                std::to_string(cap_) + ", data " + std::to_string(len_));
  }
}

void Arguments::Finish() {
  // The position and failure are copied first because Release replaces reader_, losing both.
  const size_t end = reader_.position();
  const char* failure = reader_.failure();
  Release();
  ThrowUnlessRead(end, failure);
}

void Arguments::Check() {
  ThrowUnlessRead(reader_.position(), reader_.failure());
}

void Arguments::ThrowUnlessRead(size_t end, const char* failure) const {
  if (failure != nullptr) {
    throw Fault(failure);
  }
  // For example, with len 5 and reads ending at byte 4, this throws "arguments end at byte 4 but
  // the data length is 5".
  if (end != static_cast<size_t>(len_)) {
    throw Fault("arguments end at byte " + std::to_string(end) +
                " but the data length is " + std::to_string(len_));
  }
}

void Arguments::Release() noexcept {
  // A cap of 0 or below means nothing was allocated.
  if (cap_ > 0) {
    ReleaseBytes(data_, static_cast<size_t>(cap_));
  }
  data_ = nullptr;
  cap_ = 0;
  reader_ = ByteReader();
}

}  // namespace velmo::wire
