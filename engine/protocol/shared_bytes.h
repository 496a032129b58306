// SharedBytes: an immutable byte string that shares its storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "crypto/secure_bytes.h"

namespace velmo::proto {

// PendingBytes stands for bytes not written out yet: a step that changed a
// few fields of a state it read where it lies keeps what it changed, and
// the record holding the state writes the new state straight into its own
// bytes (WriteTo), with no buffer of the state's own in between.
class PendingBytes {
 public:
  virtual ~PendingBytes() = default;
  virtual size_t size() const = 0;
  // Writes the size() bytes at `out`; the same bytes every time.
  virtual void WriteTo(uint8_t* out) const = 0;
};

// SharedBytes views bytes held by a wiping buffer that it shares with other
// views of the same buffer. Archived session states are kept this way: a
// record read from a buffer the caller hands over views its archived states
// in place, and copies of the record (every session load hands one out)
// share them instead of copying them. The bytes never change; a new state
// gets a buffer of its own. The post-quantum state of a session is kept the
// same way, or, once a step has edited it, as PendingBytes: asked for as
// bytes, those are written out once into a buffer of their own (so a
// SharedBytes with pending bytes must not be read by two threads at once).
class SharedBytes {
 public:
  SharedBytes() = default;
  // Takes over `bytes`.
  explicit SharedBytes(crypto::SecretBytes bytes)
      : owner_(std::make_shared<const crypto::SecretBytes>(std::move(bytes))),
        view_(*owner_) {}
  // A view of `view`, which must lie inside `*owner`.
  SharedBytes(std::shared_ptr<const crypto::SecretBytes> owner,
              crypto::ByteView view)
      : owner_(std::move(owner)), view_(view) {}
  // The bytes `pending` writes.
  explicit SharedBytes(std::shared_ptr<const PendingBytes> pending)
      : pending_(std::move(pending)) {}

  // Whether the bytes are held by a buffer or pending (a decoder's view of
  // its input has neither until it is given an owner).
  bool has_owner() const { return owner_ != nullptr || pending_ != nullptr; }
  // What writes the bytes while they are pending, else null; a record's
  // writer writes them in place with it.
  const PendingBytes* pending() const { return pending_.get(); }
  crypto::ByteView view() const {
    if (pending_ != nullptr) WriteOut();
    return view_;
  }
  operator crypto::ByteView() const { return view(); }
  const uint8_t* data() const { return view().data(); }
  size_t size() const {
    return pending_ != nullptr ? pending_->size() : view_.size();
  }
  bool empty() const { return size() == 0; }

 private:
  void WriteOut() const {
    crypto::SecretBytes bytes = crypto::UnfilledSecretBytes(pending_->size());
    pending_->WriteTo(bytes.data());
    owner_ = std::make_shared<const crypto::SecretBytes>(std::move(bytes));
    view_ = *owner_;
    pending_.reset();
  }

  // Mutable only for writing pending bytes out when they are asked for.
  mutable std::shared_ptr<const crypto::SecretBytes> owner_;
  mutable crypto::ByteView view_;
  mutable std::shared_ptr<const PendingBytes> pending_;
};

}  // namespace velmo::proto
