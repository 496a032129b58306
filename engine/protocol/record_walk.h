// One walk per record kind. Each stored message lists its fields once, as
// `pb::Fields<M>`: a `Field(reader, action)` that hands every field it knows
// to the action under its member, and a `Write(writer, value)` that writes
// them back in ascending order. What happens to a field is the action's
// business:
//
//   Store<M>  decodes into an M (later scalars win, a repeated embedded
//             message merges into the first, repeated fields append);
//   Drop      checks the field's wire form and keeps nothing, which is the
//             validating walk of the stores (it allocates nothing);
//   Locate    notes where each field lies, and whether the message is in
//             exactly the form Write gives its decoded value (so that a
//             field nobody changed can be copied instead of written again);
//
// so a record that the check lets through is one the decoder reads, with no
// second list of fields to keep in step. The record modules (records.cc,
// pq/records.cc) specialize Fields for their messages.
//
//   template <> struct pb::Fields<ChainKey> {
//     template <class A> static bool Field(pb::Reader& r, A& a) {
//       switch (r.field()) {
//         case 1: return a.Scalar(r, &ChainKey::index);
//         case 2: return a.Bytes(r, &ChainKey::key);
//         default: return a.Unknown(r);
//       }
//     }
//     template <class W> static void Write(W& w, const ChainKey& k) {...}
//   };
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/key_bytes.h"
#include "protocol/protobuf.h"
#include "protocol/shared_bytes.h"

namespace velmo::proto::pb {

template <class M>
struct Fields;

// Walk hands every field of one message to Fields<K> with `act`.
template <class K, class Act>
[[nodiscard]] bool Walk(ByteView in, int depth, Act& act) {
  return ReadFields(in, depth,
                    [&](Reader& r) { return Fields<K>::Field(r, act); });
}

// How many elements a repeated embedded message of type M usually has, so
// that decoding reserves them at once instead of moving each as it grows.
template <class M>
constexpr size_t kExpectedRepeats = 0;

namespace walk_detail {

template <class T>
struct Element {
  using type = T;
  static constexpr bool kRepeated = false;
  static constexpr bool kOptional = false;
};
template <class T>
struct Element<std::optional<T>> {
  using type = T;
  static constexpr bool kRepeated = false;
  static constexpr bool kOptional = true;
};
template <class T, class Alloc>
struct Element<std::vector<T, Alloc>> {
  using type = T;
  static constexpr bool kRepeated = true;
  static constexpr bool kOptional = false;
};

// A byte-string member holds one string, or (any container of strings with
// emplace_back) one per occurrence.
template <class T>
concept RepeatedStrings = requires(T t) {
  t.emplace_back();
}
&&!std::is_same_v<
    std::remove_cvref_t<decltype(std::declval<T&>().emplace_back())>,
    uint8_t>;

// The one reading of each kind of value; Store and Drop both go through it.
[[gnu::always_inline]] inline bool ReadScalar(Reader& r, uint32_t* out) {
  return r.ReadUint32(out);
}
[[gnu::always_inline]] inline bool ReadScalar(Reader& r, int32_t* out) {
  return r.ReadInt32(out);
}
[[gnu::always_inline]] inline bool ReadScalar(Reader& r, uint64_t* out) {
  return r.ReadUint64(out);
}
[[gnu::always_inline]] inline bool ReadScalar(Reader& r, bool* out) {
  return r.ReadBool(out);
}
// A number with presence: written even when zero.
[[gnu::always_inline]] inline bool ReadScalar(Reader& r,
                                              std::optional<uint32_t>* out) {
  return r.ReadUint32(&out->emplace());
}

[[gnu::always_inline]] inline bool ReadString(Reader& r, ByteView* out) {
  return r.ReadBytes(out);
}
// Key-sized strings are held in place, so reading one allocates nothing.
[[gnu::always_inline]] inline bool ReadString(Reader& r, KeyBytes* out) {
  ByteView v;
  if (!r.ReadBytes(&v)) return false;
  out->assign(v);
  return true;
}
// A view of the input with no owner yet: whoever decoded the record decides
// who owns the bytes (records.cc, Decode).
[[gnu::always_inline]] inline bool ReadString(Reader& r, SharedBytes* out) {
  ByteView v;
  if (!r.ReadBytes(&v)) return false;
  *out = SharedBytes(nullptr, v);
  return true;
}
template <class Buffer>
[[gnu::always_inline]] inline bool ReadString(Reader& r, Buffer* out) {
  return ReadBytesInto(r, out);
}

}  // namespace walk_detail

// Store decodes the fields it is handed into `*out`, without clearing it
// first (which is what makes repeated embedded messages merge).
template <class M>
struct Store {
  M* out;

  template <class T>
  [[gnu::always_inline]] bool Scalar(Reader& r, T M::*member) {
    return walk_detail::ReadScalar(r, &(out->*member));
  }
  [[gnu::always_inline]] bool Fixed64(Reader& r, uint64_t M::*member) {
    return r.ReadFixed64(&(out->*member));
  }
  template <class T>
  [[gnu::always_inline]] bool Bytes(Reader& r, T M::*member) {
    T& field = out->*member;
    if constexpr (walk_detail::RepeatedStrings<T>) {
      return walk_detail::ReadString(r, &field.emplace_back());
    } else {
      return walk_detail::ReadString(r, &field);
    }
  }
  // An embedded message held as M, optional<M> or vector<M> (one element
  // per occurrence).
  template <class T>
  bool Message(Reader& r, T M::*member) {
    using E = walk_detail::Element<T>;
    using N = typename E::type;
    T& field = out->*member;
    N* target;
    if constexpr (E::kRepeated) {
      if (kExpectedRepeats<N> != 0 && field.empty()) {
        field.reserve(kExpectedRepeats<N>);
      }
      target = &field.emplace_back();
    } else if constexpr (E::kOptional) {
      if (!field.has_value()) field.emplace();
      target = &*field;
    } else {
      target = &field;
    }
    return ReadEmbedded(r, [target](ByteView body, int depth) {
      Store<N> inner{target};
      return Walk<N>(body, depth, inner);
    });
  }
  // An embedded message whose fields are listed as Fields<K> and land in
  // this same *out (a message that is only part of one structure).
  template <class K>
  bool Embedded(Reader& r) {
    return ReadEmbedded(r, [this](ByteView body, int depth) {
      return Walk<K>(body, depth, *this);
    });
  }
  // A one-of: `member` names the field that is set; another member
  // replaces the whole structure, the same one merges.
  void OneOf(uint32_t M::*member, uint32_t field) {
    if (out->*member != field) {
      *out = M{};
      out->*member = field;
    }
  }
  // A field the record kind does not know: skipped, not kept.
  bool Unknown(Reader& r) { return r.Skip(); }
};

// Drop checks every field as Store would read it and keeps nothing.
struct Drop {
  template <class M, class T>
  [[gnu::always_inline]] bool Scalar(Reader& r, T M::*) {
    T v{};
    return walk_detail::ReadScalar(r, &v);
  }
  template <class M>
  [[gnu::always_inline]] bool Fixed64(Reader& r, uint64_t M::*) {
    uint64_t v;
    return r.ReadFixed64(&v);
  }
  template <class M, class T>
  [[gnu::always_inline]] bool Bytes(Reader& r, T M::*) {
    ByteView v;
    return r.ReadBytes(&v);
  }
  template <class M, class T>
  bool Message(Reader& r, T M::*) {
    using N = typename walk_detail::Element<T>::type;
    return ReadEmbedded(r, [](ByteView body, int depth) {
      Drop inner;
      return Walk<N>(body, depth, inner);
    });
  }
  template <class K>
  bool Embedded(Reader& r) {
    return ReadEmbedded(r, [this](ByteView body, int depth) {
      return Walk<K>(body, depth, *this);
    });
  }
  template <class M>
  void OneOf(uint32_t M::*, uint32_t) {}
  bool Unknown(Reader& r) { return r.Skip(); }
};

namespace walk_detail {

inline size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    n++;
  }
  return n;
}

// Whether the `n` bytes at `p`, which read as the varint `v`, are the bytes
// the writer gives `v`: no padding with empty groups, and nothing above bit
// 63 in a tenth byte (reading drops it).
inline bool IsShortestVarint(const uint8_t* p, size_t n, uint64_t v) {
  return n == VarintSize(v) && (n < kMaxVarintBytes || p[n - 1] == 1);
}

// What the writer makes of a number it reads back as T: written only when
// not zero, uint32 and int32 from the low 32 bits (int32 sign-extended),
// bool as 1; a number with presence whenever it is there.
template <class T>
bool IsWrittenAs(uint64_t v) {
  if constexpr (std::is_same_v<T, uint32_t>) {
    return v != 0 && v <= UINT32_MAX;
  } else if constexpr (std::is_same_v<T, std::optional<uint32_t>>) {
    return v <= UINT32_MAX;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return v != 0 && v == static_cast<uint64_t>(static_cast<int64_t>(
                              static_cast<int32_t>(static_cast<uint32_t>(v))));
  } else if constexpr (std::is_same_v<T, bool>) {
    return v == 1;
  } else {
    static_assert(std::is_same_v<T, uint64_t>);
    return v != 0;
  }
}

}  // namespace walk_detail

// Locate walks a message of a record that is known to be well formed and
// notes where each of its fields lies: `at[n]` (when given) spans field n
// from its key to the end of its value (a repeated field: all its
// occurrences, which must stand together). It fails (and the record must
// then be written afresh) unless every field is one the record kind knows
// and stands in ascending order, once unless repeated. The fields named in
// `strict` must moreover be in exactly the bytes Write gives their decoded
// value (the shortest forms, the presence the writer gives, and the same
// of every field of an embedded message), since those are copied as they
// stand; the others are written afresh from the decoded record.
struct Locate {
  static constexpr uint32_t kMaxField = 15;
  static constexpr uint32_t kAll = ~0u;

  Locate(ByteView message, ByteView* at, uint32_t strict)
      : at_(at), strict_(strict), end_(message.data()) {}

  // When set, walks the embedded messages of this one (the current state of
  // a session record) with its own spans and strictness.
  Locate* inner = nullptr;

  template <class M, class T>
  bool Scalar(Reader& r, T M::*) {
    const uint8_t* const value = r.rest().data();
    uint64_t v;
    if (!Order(r, false) || !r.ReadUint64(&v)) return false;
    const size_t n = static_cast<size_t>(r.rest().data() - value);
    return (!Strict() || (walk_detail::IsShortestVarint(value, n, v) &&
                          walk_detail::IsWrittenAs<T>(v))) &&
           Note(r);
  }
  template <class M>
  bool Fixed64(Reader& r, uint64_t M::*) {
    uint64_t v;
    return Order(r, false) && r.ReadFixed64(&v) && (!Strict() || v != 0) &&
           Note(r);
  }
  template <class M, class T>
  bool Bytes(Reader& r, T M::*) {
    constexpr bool kRepeated = walk_detail::RepeatedStrings<T>;
    ByteView v;
    return Order(r, kRepeated) && Value(r, &v) &&
           (!Strict() || kRepeated || !v.empty()) && Note(r);
  }
  template <class M, class T>
  bool Message(Reader& r, T M::*) {
    using E = walk_detail::Element<T>;
    ByteView body;
    if (!Order(r, E::kRepeated) || !Value(r, &body)) return false;
    if (inner != nullptr) {
      inner->end_ = body.data();
      if (!Walk<typename E::type>(body, r.depth() + 1, *inner)) return false;
    } else if (Strict()) {
      Locate nested(body, nullptr, kAll);
      if (!Walk<typename E::type>(body, r.depth() + 1, nested)) return false;
    }
    return Note(r);
  }
  bool Unknown(Reader&) { return false; }

 private:
  bool Strict() const { return last_ < 32 && (strict_ >> last_ & 1) != 0; }
  // The field's key is the bytes between the previous field and its value:
  // shortest form (when strict), and after the previous field unless both
  // are the same repeated one.
  bool Order(Reader& r, bool repeated) {
    const uint32_t field = r.field();
    if (field > kMaxField || !(field > last_ || (repeated && field == last_))) {
      return false;
    }
    const bool first = field != last_;
    start_ = end_;
    last_ = field;
    if (Strict()) {
      const uint64_t key =
          (uint64_t{field} << 3) | static_cast<uint64_t>(r.wire_type());
      const size_t n = static_cast<size_t>(r.rest().data() - end_);
      if (!walk_detail::IsShortestVarint(end_, n, key)) return false;
    }
    if (first && at_ != nullptr) at_[field] = ByteView(start_, size_t{0});
    return true;
  }
  // A length-delimited value, its length in its shortest form when strict.
  bool Value(Reader& r, ByteView* out) {
    const uint8_t* const length = r.rest().data();
    if (!r.ReadBytes(out)) return false;
    const size_t n = static_cast<size_t>(out->data() - length);
    return !Strict() || walk_detail::IsShortestVarint(length, n, out->size());
  }
  bool Note(Reader& r) {
    end_ = r.rest().data();
    if (at_ != nullptr) {
      const uint8_t* first = at_[last_].data();
      at_[last_] = ByteView(first, static_cast<size_t>(end_ - first));
    }
    return true;
  }

  ByteView* at_;
  uint32_t strict_;
  const uint8_t* end_;
  const uint8_t* start_ = nullptr;
  uint32_t last_ = 0;
};

// DecodeTop reads a whole record; `out` is filled only when it is well
// formed.
template <class M>
[[nodiscard]] bool DecodeTop(ByteView in, M* out) {
  M value;
  Store<M> act{&value};
  if (!Walk<M>(in, 0, act)) return false;
  *out = std::move(value);
  return true;
}

// IsWellFormed is the validating walk: true exactly for the inputs
// DecodeTop<M> accepts, decoding nothing.
template <class M>
[[nodiscard]] bool IsWellFormed(ByteView in) {
  Drop act;
  return Walk<M>(in, 0, act);
}

// WriteMessage writes `m` as embedded message `field`.
template <class W, class M>
void WriteMessage(W& w, uint32_t field, const M& m) {
  const size_t at = w.BeginMessage(field);
  Fields<M>::Write(w, m);
  w.EndMessage(at);
}

}  // namespace velmo::proto::pb
