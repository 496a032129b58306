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
//         default: return r.Skip();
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
} && !std::is_same_v<std::remove_cvref_t<decltype(std::declval<T&>().emplace_back())>,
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
  const M& value() const { return *out; }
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
