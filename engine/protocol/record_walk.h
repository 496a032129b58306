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
//   Noting    wraps Store and, in the same walk, notes where each field
//             lies and whether it is in exactly the form Write gives its
//             decoded value (so that a field nobody changed can be copied
//             instead of written again);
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

#include <concepts>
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

// Fields<M> may add `static bool IsWritersForm(ByteView body, int depth)`:
// true only for bytes that are exactly what its Write gives some value,
// which the walk at that depth would read without failing and judge in the
// writer's form. The walks that only check take that answer instead of
// walking the fields: a chain that kept thousands of message keys is
// checked at a few comparisons a key. Any other bytes are walked as before.
template <class M>
concept HasWritersForm = requires(ByteView body, int depth) {
  { Fields<M>::IsWritersForm(body, depth) } -> std::same_as<bool>;
};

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

// A repeated embedded message whose entries the decoder checks and keeps
// encoded, to be decoded when first used (records.h, ReceivingChains).
template <class T>
concept KeptEncoded = requires(T t, ByteView v) {
  typename T::value_type;
  t.KeepEncoded(v, 0);
};
template <KeptEncoded T>
struct Element<T> {
  using type = typename T::value_type;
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
    using N = typename walk_detail::Element<T>::type;
    if constexpr (walk_detail::KeptEncoded<T>) {
      return KeepEncoded<N>(r, out->*member);
    } else {
      N* target = Target(member);
      return ReadEmbedded(r, [target](ByteView body, int depth) {
        Store<N> inner{target};
        return Walk<N>(body, depth, inner);
      });
    }
  }
  // Checks the next occurrence as Store<N> would read it and keeps it
  // encoded in `list`.
  template <class N, class List>
  static bool KeepEncoded(Reader& r, List& list);
  // Where the next occurrence of embedded message `member` is read into.
  template <class T>
  typename walk_detail::Element<T>::type* Target(T M::*member) {
    using E = walk_detail::Element<T>;
    using N = typename E::type;
    T& field = out->*member;
    if constexpr (E::kRepeated) {
      if (kExpectedRepeats<N> != 0 && field.empty()) {
        field.reserve(kExpectedRepeats<N>);
      }
      return &field.emplace_back();
    } else if constexpr (E::kOptional) {
      if (!field.has_value()) field.emplace();
      return &*field;
    } else {
      return &field;
    }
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
  bool Message(Reader& r, T M::*);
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

template <class M, class T>
bool Drop::Message(Reader& r, T M::*) {
  using N = typename walk_detail::Element<T>::type;
  return ReadEmbedded(r, [](ByteView body, int depth) {
    if constexpr (HasWritersForm<N>) {
      if (Fields<N>::IsWritersForm(body, depth)) return true;
    }
    Drop inner;
    return Walk<N>(body, depth, inner);
  });
}

template <class M>
template <class N, class List>
bool Store<M>::KeepEncoded(Reader& r, List& list) {
  return ReadEmbedded(r, [&list](ByteView body, int depth) {
    Drop check;
    if (!Walk<N>(body, depth, check)) return false;
    list.KeepEncoded(body, depth);
    return true;
  });
}

namespace walk_detail {

inline size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    n++;
  }
  return n;
}

// The number of bytes of the well-formed varint at `p`.
inline size_t VarintBytes(const uint8_t* p) {
  size_t n = 1;
  while ((p[n - 1] & 0x80) != 0 && n < kMaxVarintBytes) n++;
  return n;
}

// The value of the well-formed `n`-byte varint at `p`, as reading gives it.
inline uint64_t VarintAt(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v |= uint64_t{p[i] & 0x7fu} << (7 * i);
  return v;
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

// WritersForm reads bytes that must be exactly what a writer gives: for
// the small messages whose Fields<M> say so in IsWritersForm. Each step
// takes one field that the writer leaves out when it is zero or empty.
class WritersForm {
 public:
  explicit WritersForm(ByteView in) : in_(in) {}

  // A uint32: the one-byte key, then a varint in its shortest form, not
  // zero and within 32 bits.
  bool Uint32(uint32_t field) {
    if (!At(field, WireType::kVarint)) return true;
    ByteView rest = in_.subspan(1);
    uint64_t v;
    if (!ReadVarint(&rest, &v) || v == 0 || v > UINT32_MAX ||
        !IsShortestVarint(in_.data() + 1, in_.size() - 1 - rest.size(), v)) {
      return false;
    }
    in_ = rest;
    return true;
  }
  // A byte string of 1 to 127 bytes: the one-byte key, its one-byte length
  // and the bytes.
  bool Bytes(uint32_t field) {
    if (!At(field, WireType::kLengthDelimited)) return true;
    if (in_.size() < 2) return false;
    const size_t n = in_[1];
    if (n == 0 || n >= 0x80 || in_.size() - 2 < n) return false;
    in_ = in_.subspan(2 + n);
    return true;
  }
  // An embedded message, at most once (`repeated`: any number of times,
  // one after another), each with its length in its shortest form and a
  // body that `is_form(body)` takes for the writer's.
  template <class IsForm>
  bool Messages(uint32_t field, bool repeated, IsForm is_form) {
    while (At(field, WireType::kLengthDelimited)) {
      ByteView rest = in_.subspan(1);
      uint64_t n;
      if (!ReadVarint(&rest, &n) ||
          !IsShortestVarint(in_.data() + 1, in_.size() - 1 - rest.size(), n) ||
          n > rest.size() || !is_form(rest.first(static_cast<size_t>(n)))) {
        return false;
      }
      in_ = rest.subspan(static_cast<size_t>(n));
      if (!repeated) break;
    }
    return true;
  }
  bool done() const { return in_.empty(); }

 private:
  // Whether the next field is `field` (a number below 16) of `type`.
  bool At(uint32_t field, WireType type) const {
    return !in_.empty() && in_[0] == (field << 3 | static_cast<uint32_t>(type));
  }

  ByteView in_;
};

}  // namespace walk_detail

// Layout is what Noting learns of one message: where its fields lie and
// which of them stand in exactly the bytes Write gives their decoded value
// (the shortest forms, the presence the writer gives, and the same of every
// field of an embedded message), so that a field nobody changed can be
// copied as it stands.
struct Layout {
  static constexpr uint32_t kMaxField = 15;

  // When given: at[n] spans field n from its key to the end of its value (a
  // repeated field: all its occurrences).
  ByteView* at = nullptr;
  // Bit n: field n is not in the writer's form.
  uint32_t off_form = 0;
  // Every field is one the record kind knows, and they stand in ascending
  // order, once unless repeated (a repeated field's occurrences together).
  // When not, nothing else here means anything and the message must be
  // written afresh.
  bool in_order = true;

  bool InWritersForm() const { return in_order && off_form == 0; }
};

// Noting decodes as Store<M> does and, in the same walk, fills `*layout`
// for this message; `children`, when given, is filled for the message's own
// embedded messages (the current state of a session record), which are
// otherwise only judged whole. Decoding fails exactly where Store's does: a
// field out of order or unknown only makes the layout say so. With Drop as
// its action it only checks and notes (a list kept encoded is judged so).
template <class M, class Act = Store<M>>
class Noting {
  static constexpr bool kStores = !std::is_same_v<Act, Drop>;

 public:
  Noting(ByteView message,
         Act store,
         Layout* layout,
         Layout* children = nullptr)
      : store_(store),
        layout_(layout),
        children_(children),
        end_(message.data()) {}

  template <class K, class T>
  bool Scalar(Reader& r, T K::*member) {
    const bool noted = Order(r, false);
    const uint8_t* const value = r.rest().data();
    if (!store_.Scalar(r, member)) return false;
    if (noted) {
      const size_t n = static_cast<size_t>(r.rest().data() - value);
      const uint64_t v = walk_detail::VarintAt(value, n);
      if (!walk_detail::IsShortestVarint(value, n, v) ||
          !walk_detail::IsWrittenAs<T>(v)) {
        Off();
      }
      Note(r);
    }
    return true;
  }
  template <class K>
  bool Fixed64(Reader& r, uint64_t K::*member) {
    const bool noted = Order(r, false);
    uint64_t value;
    if constexpr (kStores) {
      if (!store_.Fixed64(r, member)) return false;
      value = store_.out->*member;
    } else {
      if (!r.ReadFixed64(&value)) return false;
    }
    if (noted) {
      if (value == 0) Off();
      Note(r);
    }
    return true;
  }
  template <class K, class T>
  bool Bytes(Reader& r, T K::*member) {
    constexpr bool kRepeated = walk_detail::RepeatedStrings<T>;
    const bool noted = Order(r, kRepeated);
    const uint8_t* const length = r.rest().data();
    if (!store_.Bytes(r, member)) return false;
    if (noted) {
      const size_t value_len = LengthDelimited(length, r);
      if (!kRepeated && value_len == 0) Off();
      Note(r);
    }
    return true;
  }
  template <class K, class T>
  bool Message(Reader& r, T K::*member) {
    using N = typename walk_detail::Element<T>::type;
    const uint8_t* const key = end_;
    const bool noted = Order(r, walk_detail::Element<T>::kRepeated);
    const uint8_t* const length = r.rest().data();
    Layout own;
    Layout* nested = children_ != nullptr ? children_ : &own;
    bool read;
    if constexpr (!kStores || walk_detail::KeptEncoded<T>) {
      ByteView kept;
      int kept_depth = 0;
      read = ReadEmbedded(r, [&](ByteView body, int depth) {
        kept = body;
        kept_depth = depth;
        if constexpr (HasWritersForm<N>) {
          // Its layout stays as made: in the writer's form.
          if (children_ == nullptr && Fields<N>::IsWritersForm(body, depth)) {
            return true;
          }
        }
        Noting<N, Drop> inner(body, Drop{}, nested);
        return Walk<N>(body, depth, inner);
      });
      if constexpr (kStores) {
        // An entry kept encoded can be copied on its own when it, its key
        // and its length stand as the writer writes them.
        if (read) {
          (store_.out->*member)
              .KeepEncoded(kept, kept_depth,
                           noted && children_ == nullptr &&
                               own.InWritersForm() &&
                               IsShortestField(key, length, r));
        }
      }
    } else {
      N* target = store_.Target(member);
      read = ReadEmbedded(r, [&](ByteView body, int depth) {
        Noting<N> inner(body, Store<N>{target}, nested);
        return Walk<N>(body, depth, inner);
      });
    }
    if (!read) return false;
    if (noted) {
      LengthDelimited(length, r);
      if (children_ == nullptr && !own.InWritersForm()) Off();
      Note(r);
    }
    return true;
  }
  template <class K>
  bool Embedded(Reader& r) {
    layout_->in_order = false;
    return store_.template Embedded<K>(r);
  }
  template <class K>
  void OneOf(uint32_t K::*member, uint32_t field) {
    store_.OneOf(member, field);
  }
  bool Unknown(Reader& r) {
    layout_->in_order = false;
    return store_.Unknown(r);
  }

 private:
  // Whether the field the reader is at keeps the message in order (and is
  // to be noted); its key must be in its shortest form.
  bool Order(Reader& r, bool repeated) {
    if (!layout_->in_order) return false;
    const uint32_t field = r.field();
    if (field > Layout::kMaxField ||
        !(field > last_ || (repeated && field == last_))) {
      layout_->in_order = false;
      return false;
    }
    const bool first = field != last_;
    last_ = field;
    const uint64_t key =
        (uint64_t{field} << 3) | static_cast<uint64_t>(r.wire_type());
    const size_t n = static_cast<size_t>(r.rest().data() - end_);
    if (!walk_detail::IsShortestVarint(end_, n, key)) Off();
    if (first && layout_->at != nullptr) {
      layout_->at[field] = ByteView(end_, size_t{0});
    }
    return true;
  }
  // The length of the value that was read from `length` up to the reader,
  // whose length prefix must be in its shortest form.
  size_t LengthDelimited(const uint8_t* length, const Reader& r) {
    const size_t total = static_cast<size_t>(r.rest().data() - length);
    const size_t prefix = walk_detail::VarintBytes(length);
    const size_t value_len = total - prefix;
    if (!walk_detail::IsShortestVarint(length, prefix, value_len)) Off();
    return value_len;
  }
  // Whether the length-delimited field read from `key` on, its length at
  // `length`, has its key and length in their shortest forms.
  static bool IsShortestField(const uint8_t* key,
                              const uint8_t* length,
                              const Reader& r) {
    const uint64_t k =
        (uint64_t{r.field()} << 3) | static_cast<uint64_t>(r.wire_type());
    const size_t total = static_cast<size_t>(r.rest().data() - length);
    const size_t prefix = walk_detail::VarintBytes(length);
    return walk_detail::IsShortestVarint(key, static_cast<size_t>(length - key),
                                         k) &&
           walk_detail::IsShortestVarint(length, prefix, total - prefix);
  }
  void Off() { layout_->off_form |= 1u << last_; }
  void Note(const Reader& r) {
    end_ = r.rest().data();
    if (layout_->at != nullptr) {
      const uint8_t* first = layout_->at[last_].data();
      layout_->at[last_] = ByteView(first, static_cast<size_t>(end_ - first));
    }
  }

  Act store_;
  Layout* layout_;
  Layout* children_;
  const uint8_t* end_;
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
