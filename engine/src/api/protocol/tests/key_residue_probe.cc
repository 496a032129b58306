// velmo_key_residue_probe: a process that plays the Dart side of two devices
// through libvelmo_core's C entry points and, after every call, looks through
// all of its own writable memory (every mapping of /proc/self/maps, heap,
// every thread's stack, the libraries' data) for copies of the keys those
// calls handled or replaced. Copies inside the records the caller still holds
// are where they belong; anywhere else they outlive the call.
//
//   velmo_key_residue_probe first-call     the process's first engine call
//                                          makes an identity key pair
//   velmo_key_residue_probe conversation   identities, pre-keys, set-up from a
//                                          bundle and from a pre-key message,
//                                          and messages both ways, each turn
//                                          ratcheting
//
// Prints one line per copy found; exits 0 when nothing outlived its call,
// 1 when something did, 2 when the scan missed its control copies (then it
// proves nothing), when a key it derived is not the engine's, or when the
// conversation itself failed.
//
// How the keys are learnt without making copies of them: every record the
// caller holds or drops is read in a forked child, with the engine's own
// record readers, and the child sends back each key, and what derives from it
// (message-key seeds, the root key between the two root steps of a ratchet),
// XORed with a mask. This process keeps only masked keys and unmasks nothing:
// the scan XORs memory with the mask and compares with the masked key. Keys
// are compared in 16-byte pieces, so a copy split across two vector
// registers (saved apart) is found too.
//
// Honesty checks: one key is copied on purpose to the heap and to the stack
// of a thread of the probe's own, and every scan must find exactly those;
// the learning and the scan run on a thread of their own, so that the
// calling thread's stack stays as the engine's calls left it; and before any
// key exists, the scan and the harvest run once, so that the functions they
// call are bound by then (with lazy binding, the first call of a function
// runs the dynamic linker, which saves registers on the stack).
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/protocol/tests/dart_side.h"
#include "api/records.h"
#include "crypto/aes_cbc.h"
#include "crypto/hmac.h"
#include "crypto/kyber1024.h"
#include "protocol/keys.h"
#include "protocol/messages.h"
#include "protocol/pq/chain.h"
#include "protocol/pq/records.h"
#include "protocol/records.h"
#include "session/ratchet_keys.h"
#include "velmo_core.h"
#include "wire/codec.h"
#include "wire/encoding.h"

namespace velmo::api {
namespace {

using crypto::ByteView;

constexpr size_t kPiece = 16;
constexpr size_t kMaxPieces = 1 << 15;
constexpr size_t kMaxFindings = 4096;

// ---- needles: masked pieces of keys --------------------------------------

alignas(16) uint8_t g_mask[kPiece];
uint64_t g_mask_lo;
uint64_t g_mask_hi;

struct Piece {
  uint64_t lo;  // bytes 0-7 of the piece, masked
  uint64_t hi;  // bytes 8-15, masked
  uint32_t label;
  uint32_t offset;  // of the piece in its key
};
Piece g_pieces[kMaxPieces];
size_t g_num_pieces = 0;
std::vector<std::string> g_labels;
// One bit per value of the first two masked bytes: most positions are
// dismissed by it.
uint8_t g_filter[1 << 13];

bool PieceLess(const Piece& a, const Piece& b) {
  return a.lo != b.lo ? a.lo < b.lo : a.hi < b.hi;
}

void AddPiece(const Piece& p) {
  // The same key is learnt again from every record that still holds it.
  const Piece* end = g_pieces + g_num_pieces;
  const Piece* at =
      std::lower_bound(static_cast<const Piece*>(g_pieces), end, p, PieceLess);
  if (at != end && at->lo == p.lo && at->hi == p.hi) return;
  if (g_num_pieces == kMaxPieces) {
    std::fprintf(stderr, "too many key pieces\n");
    std::exit(2);
  }
  const size_t i = static_cast<size_t>(at - g_pieces);
  std::memmove(g_pieces + i + 1, g_pieces + i,
               (g_num_pieces - i) * sizeof(Piece));
  g_pieces[i] = p;
  g_num_pieces++;
  g_filter[(p.lo & 0xffff) >> 3] |= static_cast<uint8_t>(1u << (p.lo & 7));
}

// ---- the scan ------------------------------------------------------------

struct Range {
  uintptr_t begin;
  uintptr_t end;
};

struct Finding {
  uintptr_t address;
  uint32_t piece;
  uint32_t mapping;  // index into g_mapping_names
};
Finding g_findings[kMaxFindings];
size_t g_num_findings = 0;
size_t g_findings_dropped = 0;
char g_maps[1 << 20];
std::vector<std::string> g_mapping_names;

void ScanRange(uintptr_t begin, uintptr_t end, uint32_t mapping) {
  if (end - begin < kPiece) return;
  const Piece* pieces_end = g_pieces + g_num_pieces;
  for (uintptr_t a = begin; a + kPiece <= end; a++) {
    uint64_t lo;
    std::memcpy(&lo, reinterpret_cast<const void*>(a), 8);
    lo ^= g_mask_lo;
    if (!(g_filter[(lo & 0xffff) >> 3] & (1u << (lo & 7)))) continue;
    uint64_t hi;
    std::memcpy(&hi, reinterpret_cast<const void*>(a + 8), 8);
    hi ^= g_mask_hi;
    const Piece probe{lo, hi, 0, 0};
    const Piece* at = std::lower_bound(static_cast<const Piece*>(g_pieces),
                                       pieces_end, probe, PieceLess);
    if (at == pieces_end || at->lo != lo || at->hi != hi) continue;
    if (g_num_findings == kMaxFindings) {
      g_findings_dropped++;
      continue;
    }
    g_findings[g_num_findings++] = {a, static_cast<uint32_t>(at - g_pieces),
                                    mapping};
  }
}

// Scan looks through every writable mapping except `held`, which must be
// sorted and must not overlap.
void Scan(const std::vector<Range>& held) {
  g_num_findings = 0;
  g_findings_dropped = 0;
  g_mapping_names.clear();
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror("/proc/self/maps");
    std::exit(2);
  }
  size_t len = 0;
  for (;;) {
    const ssize_t n = read(fd, g_maps + len, sizeof(g_maps) - 1 - len);
    if (n <= 0) break;
    len += static_cast<size_t>(n);
  }
  close(fd);
  g_maps[len] = '\0';
  for (char* line = g_maps; *line != '\0';) {
    char* next = std::strchr(line, '\n');
    if (next != nullptr) *next = '\0';
    char* rest = nullptr;
    const uintptr_t begin = std::strtoull(line, &rest, 16);
    const uintptr_t end = std::strtoull(rest + 1, &rest, 16);
    const char* perms = rest + 1;
    if (perms[0] == 'r' && perms[1] == 'w') {
      // The name after the five fields, if any.
      const char* name = perms;
      for (int field = 0; field < 4 && name != nullptr; field++) {
        name = std::strchr(name, ' ');
        while (name != nullptr && *name == ' ') name++;
      }
      const uint32_t mapping = static_cast<uint32_t>(g_mapping_names.size());
      g_mapping_names.emplace_back(
          name != nullptr && *name != '\0'
              ? name
              : "an anonymous mapping (malloc arena or thread stack)");
      uintptr_t from = begin;
      for (const Range& r : held) {
        if (r.end <= from || r.begin >= end) continue;
        if (r.begin > from) ScanRange(from, r.begin, mapping);
        from = std::max(from, r.end);
      }
      if (from < end) ScanRange(from, end, mapping);
    }
    if (next == nullptr) break;
    line = next + 1;
  }
}

// ---- harvesting keys from records, in a child ----------------------------

int g_harvest_fd = -1;  // the child's end of the pipe
std::string g_harvest_prefix;

// Emit sends the pieces of `key[from, to)` (to = the key's end when 0),
// masked; a tail shorter than a piece is covered by the last whole piece.
void Emit(const std::string& what,
          ByteView key,
          size_t from = 0,
          size_t to = 0) {
  if (to == 0 || to > key.size()) to = key.size();
  if (to < from + kPiece) return;
  const std::string label = g_harvest_prefix + what;
  for (size_t at = from;; at += kPiece) {
    if (at + kPiece > to) at = to - kPiece;
    uint8_t out[2 + 255 + 4 + kPiece];
    const size_t n = std::min<size_t>(label.size(), 255);
    out[0] = static_cast<uint8_t>(n);
    std::memcpy(out + 1, label.data(), n);
    const uint32_t offset = static_cast<uint32_t>(at);
    std::memcpy(out + 1 + n, &offset, 4);
    for (size_t i = 0; i < kPiece; i++) {
      out[1 + n + 4 + i] = key[at + i] ^ g_mask[i];
    }
    const size_t size = 1 + n + 4 + kPiece;
    if (write(g_harvest_fd, out, size) != static_cast<ssize_t>(size)) _exit(3);
    if (at + kPiece >= to) break;
  }
}

constexpr uint8_t kSeedLabel = 1;

crypto::SecretArray<32> SeedOf(ByteView chain_key) {
  return crypto::HmacSha256Mac(chain_key, ByteView(&kSeedLabel, 1));
}

void EmitChainKey(const std::string& what, ByteView chain_key) {
  Emit(what, chain_key);
  Emit(what + " -> message-key seed", SeedOf(chain_key));
}

// NextMessageKeys derives the keys of the next message the state sends:
// its sending chain's seed, salted with the post-quantum chain's next send
// key. Right unless that message starts a new post-quantum epoch. The
// receiver derives the same keys.
std::optional<MessageKeys> NextMessageKeys(
    const proto::SessionStructure& s,
    std::optional<pq::MessageKey>* pq_out = nullptr) {
  if (!s.sender_chain || !s.sender_chain->chain_key) return std::nullopt;
  pq::PqRatchetStateRecord pq_state;
  if (!pq::Decode(s.pq_ratchet_state.view(), &pq_state)) _exit(4);
  std::optional<pq::MessageKey> pq_key;
  if (pq_state.chain) {
    pq::ChainRecord chain = *pq_state.chain;
    auto key = pq::SendKey(chain, chain.send_epoch);
    if (key.ok()) pq_key = key.value().key;
  }
  if (pq_out != nullptr) *pq_out = pq_key;
  return DeriveMessageKeys(SeedOf(s.sender_chain->chain_key->key.view()),
                           pq_key);
}

void EmitNextMessageKeys(const std::string& what,
                         const proto::SessionStructure& s) {
  std::optional<pq::MessageKey> pq_key;
  const std::optional<MessageKeys> keys = NextMessageKeys(s, &pq_key);
  if (!keys) return;
  if (pq_key) Emit(what + "next message's post-quantum key", *pq_key);
  Emit(what + "next message's cipher key", keys->cipher_key);
  Emit(what + "next message's MAC key", keys->mac_key);
  // The IV is derived with the keys and never sent.
  Emit(what + "next message's IV", keys->iv);
}

// Whether the keys derived from `record` open `message` (as sent from it):
// checks that the derivation above is the engine's.
bool OpensMessage(ByteView record, ByteView message, ByteView plaintext) {
  proto::RecordStructure r;
  if (!proto::Decode(record, &r) || !r.current_session) return false;
  const std::optional<MessageKeys> keys = NextMessageKeys(*r.current_session);
  if (!keys) return false;
  auto ordinary = proto::ReadSignalMessage(message);
  Bytes body;
  if (ordinary.ok()) {
    body = ordinary.value().ciphertext;
  } else {
    auto pre_key = proto::ReadPreKeySignalMessage(message);
    if (!pre_key.ok()) return false;
    body = pre_key.value().message.ciphertext;
  }
  const std::optional<Bytes> opened =
      crypto::Aes256CbcDecrypt(keys->cipher_key, keys->iv, body);
  return opened && std::equal(opened->begin(), opened->end(), plaintext.begin(),
                              plaintext.end());
}

void EmitPqState(const std::string& what, ByteView bytes) {
  pq::PqRatchetStateRecord s;
  if (!pq::Decode(bytes, &s)) _exit(4);
  if (s.version_negotiation) {
    Emit(what + "authentication key", s.version_negotiation->auth_key.view());
  }
  if (s.chain) {
    Emit(what + "chain next root", s.chain->next_root.view());
    for (size_t e = 0; e < s.chain->links.size(); e++) {
      const pq::EpochRecord& link = s.chain->links[e];
      const std::string at = what + "epoch " + std::to_string(e) + " ";
      for (const auto* dir : {&link.send, &link.recv}) {
        if (!*dir) continue;
        const std::string side = at + (dir == &link.send ? "send" : "receive");
        Emit(side + " next key", (*dir)->next.view());
        for (size_t k = 0; k + 36 <= (*dir)->prev.size(); k += 36) {
          Emit(side + " kept key", ByteView((*dir)->prev).subspan(k + 4, 32));
        }
      }
    }
  }
  if (s.inner) {
    if (s.inner->auth) {
      Emit(what + "authenticator root key", s.inner->auth->root_key);
      Emit(what + "authenticator MAC key", s.inner->auth->mac_key);
    }
    // The encapsulation state: r-hat (NTT form) and the message m. Its
    // small-noise e2 between them repeats by chance elsewhere, so it is not
    // a needle.
    if (s.inner->es.size() == 2080) {
      Emit(what + "encapsulation state r", s.inner->es, 0, 1536);
      Emit(what + "encapsulation state m", s.inner->es, 2048, 2080);
    }
    // ML-KEM-768 decapsulation key: the secret vector, and the implicit-
    // rejection value at the end (the public key between them is not secret).
    if (s.inner->dk.size() == 2400) {
      Emit(what + "decapsulation key", s.inner->dk, 0, 1152);
      Emit(what + "decapsulation key", s.inner->dk, 2368, 2400);
    }
  }
}

void EmitState(const std::string& what, const proto::SessionStructure& s) {
  Emit(what + "root key", s.root_key.view());
  if (s.sender_chain) {
    Emit(what + "sending ratchet private key",
         s.sender_chain->sender_ratchet_key_private.view());
    if (s.sender_chain->chain_key) {
      EmitChainKey(what + "sending chain key " +
                       std::to_string(s.sender_chain->chain_key->index),
                   s.sender_chain->chain_key->key.view());
    }
  }
  for (size_t c = 0; c < s.receiver_chains.size(); c++) {
    const proto::Chain& chain = s.receiver_chains[c];
    const std::string at = what + "receiving chain " + std::to_string(c) + " ";
    if (chain.chain_key) {
      EmitChainKey(at + "key " + std::to_string(chain.chain_key->index),
                   chain.chain_key->key.view());
    }
    for (const proto::MessageKey& k : chain.message_keys) {
      const std::string kept = at + "kept key " + std::to_string(k.index);
      Emit(kept + " seed", k.seed.view());
      Emit(kept + " cipher key", k.cipher_key);
      Emit(kept + " MAC key", k.mac_key);
      Emit(kept + " IV", k.iv);
    }
  }
  EmitNextMessageKeys(what, s);
  EmitPqState(what + "post-quantum ", s.pq_ratchet_state.view());
}

void EmitSession(ByteView bytes) {
  proto::RecordStructure r;
  if (!proto::Decode(bytes, &r)) _exit(4);
  if (r.current_session) EmitState("current state: ", *r.current_session);
  for (size_t i = 0; i < r.previous_sessions.size(); i++) {
    proto::SessionStructure s;
    if (!proto::Decode(r.previous_sessions[i].view(), &s)) _exit(4);
    EmitState("archived state " + std::to_string(i) + ": ", s);
  }
}

// EmitRatchet computes what a decryption that ratcheted from `before` to
// `after` handled and did not keep: for each receiving chain that is new in
// `after`, the Diffie-Hellman product of its first root step and the root
// key between the two root steps.
void EmitRatchet(ByteView before, ByteView after) {
  proto::RecordStructure b, a;
  if (!proto::Decode(before, &b) || !proto::Decode(after, &a)) _exit(4);
  if (!b.current_session || !a.current_session ||
      !b.current_session->sender_chain) {
    return;
  }
  const proto::SessionStructure& old_state = *b.current_session;
  for (const proto::Chain& chain : a.current_session->receiver_chains) {
    bool known = false;
    for (const proto::Chain& c : old_state.receiver_chains) {
      known = known || std::ranges::equal(c.sender_ratchet_key.view(),
                                          chain.sender_ratchet_key.view());
    }
    if (known) continue;
    auto own = proto::DecodePrivateKey(
        old_state.sender_chain->sender_ratchet_key_private.view());
    auto their = proto::DecodePublicKey(chain.sender_ratchet_key.view());
    if (!own.ok() || !their.ok()) continue;
    crypto::SecretArray<32> product;
    if (own.value().Agree(their.value(), product.bytes)) {
      Emit("ratchet: Diffie-Hellman product", product);
    }
    std::optional<RootStepResult> step =
        RootStep(old_state.root_key.view(), own.value(), their.value());
    if (step) Emit("ratchet: root key between the root steps", step->root_key);
  }
}

// InChild runs `body` in a forked child, whose Emit calls send the keys it
// finds, labelled `what`; false when the body's own check failed (it
// returned false).
template <class Body>
bool InChild(const std::string& what, Body body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) std::exit(2);
  const pid_t child = fork();
  if (child < 0) std::exit(2);
  if (child == 0) {
    close(fds[0]);
    g_harvest_fd = fds[1];
    g_harvest_prefix = what + ": ";
    _exit(body() ? 0 : 10);
  }
  close(fds[1]);
  uint8_t buf[4096];
  size_t have = 0;
  bool eof = false;
  while (!eof || have > 0) {
    if (!eof) {
      const ssize_t n = read(fds[0], buf + have, sizeof(buf) - have);
      if (n <= 0)
        eof = true;
      else
        have += static_cast<size_t>(n);
    }
    size_t used = 0;
    while (have - used >= 1 && have - used >= 1 + buf[used] + 4 + kPiece) {
      const size_t n = buf[used];
      Piece p{};
      std::memcpy(&p.offset, buf + used + 1 + n, 4);
      std::memcpy(&p.lo, buf + used + 1 + n + 4, 8);
      std::memcpy(&p.hi, buf + used + 1 + n + 12, 8);
      std::string label(reinterpret_cast<const char*>(buf + used + 1), n);
      if (g_labels.empty() || g_labels.back() != label) {
        g_labels.push_back(std::move(label));
      }
      p.label = static_cast<uint32_t>(g_labels.size() - 1);
      AddPiece(p);
      used += 1 + n + 4 + kPiece;
    }
    std::memmove(buf, buf + used, have - used);
    have -= used;
    if (eof && have > 0) break;  // a torn record: the child failed
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) ||
      (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 10) || have != 0) {
    std::fprintf(stderr, "could not read the keys of %s\n", what.c_str());
    std::exit(2);
  }
  return WEXITSTATUS(status) == 0;
}

enum class Kind { kIdentity, kPreKey, kSignedPreKey, kKyberPreKey, kSession };

template <class R>
R DecodeOrExit(ByteView bytes) {
  R r;
  if (!proto::Decode(bytes, &r)) _exit(4);
  return r;
}

// Harvest learns the keys in `record` (and, for a session record replaced by
// `successor`, those its ratchet handled) under the label `what`. With a
// `message` sent from `record`, it also tells whether the message keys it
// derived open that message.
bool Harvest(const std::string& what,
             Kind kind,
             ByteView record,
             ByteView successor = {},
             ByteView message = {},
             ByteView plaintext = {}) {
  return InChild(what, [&] {
    switch (kind) {
      case Kind::kIdentity:
        Emit("identity private key",
             DecodeOrExit<proto::IdentityKeyPairStructure>(record)
                 .private_key.view());
        return true;
      case Kind::kPreKey:
        Emit("private key", DecodeOrExit<proto::PreKeyRecordStructure>(record)
                                .private_key.view());
        return true;
      case Kind::kSignedPreKey:
        Emit("private key",
             DecodeOrExit<proto::SignedPreKeyRecordStructure>(record)
                 .private_key.view());
        return true;
      case Kind::kKyberPreKey: {
        const auto r = DecodeOrExit<proto::SignedPreKeyRecordStructure>(record);
        if (r.private_key.size() == 3169) {
          // Type byte, secret vector (1536, NTT form), public key, its
          // hash, z.
          Emit("secret key", r.private_key.view(), 1, 1 + 1536);
          Emit("secret key", r.private_key.view(), 3169 - 32, 3169);
        }
        return true;
      }
      case Kind::kSession:
        EmitSession(record);
        if (!successor.empty()) EmitRatchet(record, successor);
        return message.empty() || OpensMessage(record, message, plaintext);
    }
    return false;
  });
}

// ---- control copies -------------------------------------------------------

uint8_t* g_heap_control = nullptr;
const uint8_t* g_control_source = nullptr;
uint8_t* volatile g_stack_control = nullptr;
int g_to_holder[2];
int g_from_holder[2];
pthread_t g_holder;

// The holder copies the control key onto its own stack when told to and
// keeps it there until told to stop.
void* Holder(void*) {
  char c = 0;
  if (read(g_to_holder[0], &c, 1) != 1) return nullptr;
  alignas(16) uint8_t copy[32];
  std::memcpy(copy, g_control_source, sizeof(copy));
  g_stack_control = copy;
  asm volatile("" : : "r"(copy) : "memory");
  if (write(g_from_holder[1], "k", 1) != 1) return nullptr;
  if (read(g_to_holder[0], &c, 1) != 1) return nullptr;
  explicit_bzero(copy, sizeof(copy));
  return nullptr;
}

// PlantControls copies the 32 bytes at `key` to the heap and to the holder's
// stack.
void PlantControls(const uint8_t* key) {
  g_heap_control = static_cast<uint8_t*>(std::malloc(32));
  std::memcpy(g_heap_control, key, 32);
  g_control_source = key;
  char c = 0;
  if (write(g_to_holder[1], "p", 1) != 1 ||
      read(g_from_holder[0], &c, 1) != 1) {
    std::exit(2);
  }
}

// ---- the Dart side --------------------------------------------------------

// Messages sent from a replaced session record that the message keys
// derived from that record opened.
int g_messages_opened = 0;
int g_messages_sent = 0;

using Ops = testing::DartSide;  // the operation numbers

// Call dispatches like the Dart side: arguments written into an engine
// buffer, the reply read and handed back to the engine at once. Every copy
// of a record on the way is in a wiping buffer.
template <class R, class... A>
R Call(const char* name, int32_t op, const A&... args) {
  uint8_t* buf = nullptr;
  int32_t len = 0;
  {
    wire::ByteWriter w;
    (wire::Write(w, args), ...);
    len = static_cast<int32_t>(w.size());
    buf = engine_bytes_new(len);
    if (len != 0) std::memcpy(buf, w.view().data(), w.size());
  }
  const EngineSyncReply reply = engine_dispatch_sync(op, buf, len, len);
  R out{};
  bool ok = false;
  if (reply.len > 0 && reply.data[0] == 0) {
    wire::ByteReader r(std::span<const uint8_t>(reply.data + 1, reply.len - 1));
    ok = wire::Read(r, &out) && r.at_end();
  }
  const uint8_t action = reply.len > 0 ? reply.data[0] : 0xff;
  engine_free_sync_reply(reply.data, reply.len);
  if (!ok) {
    std::fprintf(stderr, "%s failed (reply action %u)\n", name, action);
    std::exit(2);
  }
  return out;
}

struct Device {
  PeerAddress address;
  SecretBytes identity_key_pair;
  Bytes identity_public;
  uint32_t registration_id = 0;
  std::map<PeerAddress, SecretBytes> sessions;
  std::map<PeerAddress, SecretBytes> identities;
  std::map<uint32_t, SecretBytes> pre_keys;
  std::map<uint32_t, SecretBytes> signed_pre_keys;
  std::map<uint32_t, SecretBytes> kyber_pre_keys;
  std::map<uint32_t, GeneratedPreKey> published_pre_keys;
  std::map<uint32_t, GeneratedPreKey> published_kyber_pre_keys;
  GeneratedPreKey published_signed_pre_key;

  std::string Name() const {
    return address.name + "." + std::to_string(address.device_id);
  }

  StoreSnapshot Snapshot() const {
    StoreSnapshot s;
    s.identity_key_pair = identity_key_pair;
    s.registration_id = registration_id;
    for (const auto& [a, r] : sessions) s.sessions.push_back({a, r});
    for (const auto& [a, k] : identities) s.identities.push_back({a, k});
    for (const auto& [id, r] : pre_keys) s.pre_keys.push_back({id, r});
    for (const auto& [id, r] : signed_pre_keys) {
      s.signed_pre_keys.push_back({id, r});
    }
    for (const auto& [id, r] : kyber_pre_keys) {
      s.kyber_pre_keys.push_back({id, r});
    }
    return s;
  }

  // Apply stores the changes of a call, after learning the keys of every
  // record they replace or remove. `sent` is the message an encryption made,
  // and `plaintext` what it holds.
  void Apply(StoreChanges& changes,
             ByteView sent = {},
             ByteView plaintext = {}) {
    for (AddressedRecord& r : changes.sessions) {
      auto old = sessions.find(r.address);
      if (old != sessions.end()) {
        const bool opened =
            Harvest(Name() + " replaced session with " + r.address.name,
                    Kind::kSession, old->second, r.data, sent, plaintext);
        if (!sent.empty()) g_messages_opened += opened ? 1 : 0;
      }
      sessions[r.address] = std::move(r.data);
    }
    for (AddressedRecord& r : changes.identities) {
      identities[r.address] = std::move(r.data);
    }
    for (uint32_t id : changes.removed_pre_keys) {
      auto it = pre_keys.find(id);
      if (it == pre_keys.end()) continue;
      Harvest(Name() + " removed pre-key " + std::to_string(id), Kind::kPreKey,
              it->second);
      pre_keys.erase(it);
    }
    for (uint32_t id : changes.used_kyber_pre_keys) {
      auto it = kyber_pre_keys.find(id);
      if (it == kyber_pre_keys.end()) continue;
      Harvest(Name() + " used Kyber pre-key " + std::to_string(id),
              Kind::kKyberPreKey, it->second);
      kyber_pre_keys.erase(it);
    }
  }

  // HarvestHeld learns the keys of every record held, and adds their bytes
  // to `held`.
  void HarvestHeld(std::vector<Range>& held) const {
    auto hold = [&](const SecretBytes& r) {
      if (r.empty()) return;
      const auto begin = reinterpret_cast<uintptr_t>(r.data());
      held.push_back({begin, begin + r.size()});
    };
    if (!identity_key_pair.empty()) {
      Harvest(Name() + " identity key pair", Kind::kIdentity,
              identity_key_pair);
      hold(identity_key_pair);
    }
    for (const auto& [a, r] : sessions) {
      Harvest(Name() + " session with " + a.name, Kind::kSession, r);
      hold(r);
    }
    for (const auto& [id, r] : pre_keys) {
      Harvest(Name() + " pre-key " + std::to_string(id), Kind::kPreKey, r);
      hold(r);
    }
    for (const auto& [id, r] : signed_pre_keys) {
      Harvest(Name() + " signed pre-key " + std::to_string(id),
              Kind::kSignedPreKey, r);
      hold(r);
    }
    for (const auto& [id, r] : kyber_pre_keys) {
      Harvest(Name() + " Kyber pre-key " + std::to_string(id),
              Kind::kKyberPreKey, r);
      hold(r);
    }
  }

  void GenerateIdentity() {
    GeneratedIdentityKeyPair g = Call<GeneratedIdentityKeyPair>(
        "generate_identity_key_pair", Ops::kGenerateIdentityKeyPair);
    identity_key_pair = std::move(g.key_pair);
    identity_public = std::move(g.public_key);
  }

  PreKeyBundle Bundle() const {
    PreKeyBundle b;
    b.registration_id = registration_id;
    b.device_id = address.device_id;
    const GeneratedPreKey& one_time = published_pre_keys.begin()->second;
    b.pre_key_id = one_time.id;
    b.pre_key_public = one_time.public_key;
    b.signed_pre_key_id = published_signed_pre_key.id;
    b.signed_pre_key_public = published_signed_pre_key.public_key;
    b.signed_pre_key_signature = published_signed_pre_key.signature;
    b.identity_key = identity_public;
    const GeneratedPreKey& kyber = published_kyber_pre_keys.begin()->second;
    b.kyber_pre_key_id = kyber.id;
    b.kyber_pre_key_public = kyber.public_key;
    b.kyber_pre_key_signature = kyber.signature;
    return b;
  }
};

// HarvestSetUp learns what the responder's set-up from the pre-key message
// `message` handled and kept nowhere: the four Diffie-Hellman products, the
// Kyber shared secret and the secrets derived from them. To be called before
// the responder drops the pre-keys the message used. Checks the derivation:
// the chain key it gives must be the one the initiator keeps for the
// responder's signed pre-key.
void HarvestSetUp(const Device& responder,
                  const Device& initiator,
                  ByteView message) {
  const bool derived = InChild(responder.Name() + " set-up", [&] {
    const auto m = proto::ReadPreKeySignalMessage(message);
    if (!m.ok() || !m.value().pre_key_id || !m.value().kyber_pre_key_id) {
      return false;
    }
    const proto::PreKeySignalMessage& pm = m.value();
    const auto identity = DecodeOrExit<proto::IdentityKeyPairStructure>(
        responder.identity_key_pair);
    const auto signed_pre_key =
        DecodeOrExit<proto::SignedPreKeyRecordStructure>(
            responder.signed_pre_keys.at(pm.signed_pre_key_id));
    const auto one_time = DecodeOrExit<proto::PreKeyRecordStructure>(
        responder.pre_keys.at(*pm.pre_key_id));
    const auto kyber = DecodeOrExit<proto::SignedPreKeyRecordStructure>(
        responder.kyber_pre_keys.at(*pm.kyber_pre_key_id));
    const auto own = proto::DecodePrivateKey(identity.private_key.view());
    const auto signed_key =
        proto::DecodePrivateKey(signed_pre_key.private_key.view());
    const auto one_time_key =
        proto::DecodePrivateKey(one_time.private_key.view());
    const auto kyber_key =
        proto::DecodeKyberSecretKey(kyber.private_key.view());
    const auto ciphertext = proto::DecodeKyberCiphertext(pm.kyber_ciphertext);
    if (!own.ok() || !signed_key.ok() || !one_time_key.ok() ||
        !kyber_key.ok() || !ciphertext.ok()) {
      return false;
    }
    const std::pair<const proto::PrivateKey*, const proto::PublicKey*> pairs[] =
        {{&signed_key.value(), &pm.identity_key},
         {&own.value(), &pm.base_key},
         {&signed_key.value(), &pm.base_key},
         {&one_time_key.value(), &pm.base_key}};
    SecretInput input;
    for (const auto& [mine, theirs] : pairs) {
      crypto::SecretArray<32> product;
      if (!mine->Agree(*theirs, product.bytes)) return false;
      Emit("Diffie-Hellman product", product);
      if (!input.AddAgreement(*mine, *theirs)) return false;
    }
    const crypto::kyber1024::SharedSecret kem =
        crypto::kyber1024::Decapsulate(kyber_key.value(), ciphertext.value());
    Emit("Kyber shared secret", kem);
    input.Add(kem);
    const SessionSecrets secrets = input.Derive(kPqxdhInfo);
    Emit("first root key", secrets.root_key);
    Emit("first chain key", secrets.chain_key.key);
    Emit("post-quantum authentication key", secrets.pq_auth_key);
    // The initiator's receiving chain for the signed pre-key.
    const auto record = DecodeOrExit<proto::RecordStructure>(
        initiator.sessions.at(responder.address));
    for (const proto::Chain& chain : record.current_session->receiver_chains) {
      if (chain.chain_key && chain.chain_key->index == 0 &&
          std::equal(chain.chain_key->key.view().begin(),
                     chain.chain_key->key.view().end(),
                     secrets.chain_key.key.bytes)) {
        return true;
      }
    }
    return false;
  });
  if (!derived) {
    std::fprintf(stderr,
                 "the set-up's secrets were not derived as the "
                 "engine derives them\n");
    std::exit(2);
  }
}

int g_failures = 0;
bool g_controls_missed = false;

// Check learns the keys held now and scans; every copy found outside the
// held records and the two control copies is reported.
void Check(const char* after, const std::vector<const Device*>& devices) {
  std::vector<Range> held;
  for (const Device* d : devices) d->HarvestHeld(held);
  std::sort(held.begin(), held.end(),
            [](const Range& a, const Range& b) { return a.begin < b.begin; });
  Scan(held);
  const auto heap = reinterpret_cast<uintptr_t>(g_heap_control);
  const auto stack = reinterpret_cast<uintptr_t>(g_stack_control);
  int controls = 0;
  for (size_t i = 0; i < g_num_findings; i++) {
    const Finding& f = g_findings[i];
    const Piece& p = g_pieces[f.piece];
    const uintptr_t start = f.address - p.offset;
    if ((start == heap || start == stack) && p.offset < 32) {
      controls++;
      continue;
    }
    g_failures++;
    std::printf("after %s: %s, bytes %u-%u, at %#lx in %s\n", after,
                g_labels[p.label].c_str(), p.offset,
                p.offset + static_cast<unsigned>(kPiece) - 1,
                static_cast<unsigned long>(f.address),
                g_mapping_names[f.mapping].c_str());
  }
  if (g_findings_dropped != 0) {
    g_failures++;
    std::printf("after %s: %zu more copies not listed\n", after,
                g_findings_dropped);
  }
  // Two pieces of each of the two control copies.
  if (controls != 4) {
    g_controls_missed = true;
    std::printf(
        "after %s: the scan found %d of the 4 pieces of the control "
        "copies\n",
        after, controls);
  }
  std::fflush(stdout);
}

// The private key's offset in an identity key pair record: field 2 after
// field 1 (33 bytes), each behind a tag and a one-byte length.
const uint8_t* IdentityPrivateKey(const SecretBytes& record) {
  if (record.size() != 2 + 33 + 2 + 32 || record[35] != 0x12) {
    std::fprintf(stderr, "unexpected identity key pair record\n");
    std::exit(2);
  }
  return record.data() + 37;
}

// OffStack runs `f` on a thread of its own and waits for it. The learning
// and the scan run there, so that the stack the engine's calls left behind
// on the calling thread stays as it was until it is scanned.
template <class F>
void OffStack(F f) {
  std::thread(f).join();
}

// WarmUp runs, before any key exists, what the scan and the harvest call,
// and what the caller calls to encode and decode a call.
void WarmUp() {
  OffStack([] {
    Harvest("warm-up", Kind::kIdentity,
            proto::Encode(proto::IdentityKeyPairStructure{}));
    Scan({});
  });
  StoreSnapshot s;
  s.identity_key_pair = SecretBytes(69, 1);
  AddressedRecord session;
  session.address = {"warm", 1};
  session.data = SecretBytes(100, 2);
  s.sessions.push_back(std::move(session));
  wire::ByteWriter w;
  wire::Write(w, s);
  wire::ByteReader r(w.view());
  StoreSnapshot back;
  if (!wire::Read(r, &back)) std::exit(2);
  Device d;
  d.address = {"warm", 1};
  d.Snapshot();
}

void Start() {
  if (getrandom(g_mask, sizeof(g_mask), 0) != sizeof(g_mask)) std::exit(2);
  std::memcpy(&g_mask_lo, g_mask, 8);
  std::memcpy(&g_mask_hi, g_mask + 8, 8);
  if (pipe(g_to_holder) != 0 || pipe(g_from_holder) != 0 ||
      pthread_create(&g_holder, nullptr, Holder, nullptr) != 0) {
    std::exit(2);
  }
  WarmUp();
}

void Finish() {
  if (write(g_to_holder[1], "q", 1) != 1) std::exit(2);
  pthread_join(g_holder, nullptr);
  explicit_bzero(g_heap_control, 32);
  std::free(g_heap_control);
}

void FirstCall() {
  Device alice;
  alice.address = {"alice", 1};
  alice.GenerateIdentity();
  OffStack([&] {
    PlantControls(IdentityPrivateKey(alice.identity_key_pair));
    Check("generate_identity_key_pair, the process's first engine call",
          {&alice});
  });
}

void Conversation() {
  Device alice, bob;
  alice.address = {"alice", 1};
  bob.address = {"bob", 2};
  const std::vector<const Device*> both = {&alice, &bob};
  auto check = [&](const std::string& after) {
    OffStack([&] { Check(after.c_str(), both); });
  };

  alice.GenerateIdentity();
  OffStack([&] {
    PlantControls(IdentityPrivateKey(alice.identity_key_pair));
    Check("generate_identity_key_pair", both);
  });
  alice.registration_id =
      Call<uint32_t>("generate_registration_id", Ops::kGenerateRegistrationId);

  bob.GenerateIdentity();
  check("generate_identity_key_pair (second)");
  bob.registration_id =
      Call<uint32_t>("generate_registration_id", Ops::kGenerateRegistrationId);
  if (Call<Bytes>("identity_public_key", Ops::kIdentityPublicKey,
                  bob.identity_key_pair) != bob.identity_public) {
    std::exit(2);
  }
  check("identity_public_key");
  GeneratedPreKey signed_pre_key = Call<GeneratedPreKey>(
      "generate_signed_pre_key", Ops::kGenerateSignedPreKey,
      bob.identity_key_pair, uint32_t{1});
  bob.signed_pre_keys[signed_pre_key.id] = std::move(signed_pre_key.record);
  bob.published_signed_pre_key = std::move(signed_pre_key);
  check("generate_signed_pre_key");
  for (GeneratedPreKey& k : Call<std::vector<GeneratedPreKey>>(
           "generate_pre_keys", Ops::kGeneratePreKeys, uint32_t{1},
           uint32_t{2})) {
    bob.pre_keys[k.id] = std::move(k.record);
    bob.published_pre_keys[k.id] = std::move(k);
  }
  check("generate_pre_keys");
  for (GeneratedPreKey& k : Call<std::vector<GeneratedPreKey>>(
           "generate_kyber_pre_keys", Ops::kGenerateKyberPreKeys,
           bob.identity_key_pair, uint32_t{1}, uint32_t{2})) {
    bob.kyber_pre_keys[k.id] = std::move(k.record);
    bob.published_kyber_pre_keys[k.id] = std::move(k);
  }
  check("generate_kyber_pre_keys");

  StoreChanges set_up =
      Call<StoreChanges>("process_pre_key_bundle", Ops::kProcessBundle,
                         alice.Snapshot(), bob.address, bob.Bundle());
  OffStack([&] {
    alice.Apply(set_up);
    Check("process_pre_key_bundle", both);
  });

  const SecretBytes text(100, 'a');
  auto send = [&](Device& from, Device& to, const std::string& label) {
    EncryptResult m = Call<EncryptResult>("encrypt_message", Ops::kEncrypt,
                                          from.Snapshot(), to.address, text);
    OffStack([&] {
      from.Apply(m.changes, m.ciphertext, text);
      g_messages_sent++;
      Check(("encrypt_message, " + label).c_str(), both);
    });
    return m;
  };
  auto receive = [&](Device& to, const Device& from, const EncryptResult& m,
                     const std::string& label) {
    DecryptResult d =
        Call<DecryptResult>("decrypt_message", Ops::kDecrypt, to.Snapshot(),
                            from.address, m.kind, m.ciphertext);
    if (d.plaintext != text) std::exit(2);
    OffStack([&] {
      if (!to.sessions.contains(from.address)) {
        HarvestSetUp(to, from, m.ciphertext);
      }
      to.Apply(d.changes);
      Check(("decrypt_message, " + label).c_str(), both);
    });
  };

  // The first message sets up Bob's side from the pre-key message.
  receive(bob, alice, send(alice, bob, "the first message"),
          "the first message (set-up from a pre-key message)");
  // Turns of two messages, the second delivered first, so each turn
  // ratchets and keeps a skipped message's key for a moment.
  for (int turn = 0; turn < 6; turn++) {
    Device& from = turn % 2 == 0 ? bob : alice;
    Device& to = turn % 2 == 0 ? alice : bob;
    const std::string n = "turn " + std::to_string(turn + 1);
    const EncryptResult first = send(from, to, n + ", first");
    const EncryptResult second = send(from, to, n + ", second");
    receive(to, from, second, n + ", second (ratchets)");
    receive(to, from, first, n + ", first (kept key)");
  }
}

}  // namespace
}  // namespace velmo::api

int main(int argc, char** argv) {
  using namespace velmo::api;
  const std::string scenario = argc == 2 ? argv[1] : "";
  if (scenario != "first-call" && scenario != "conversation") {
    std::fprintf(stderr, "usage: %s first-call|conversation\n", argv[0]);
    return 2;
  }
  Start();
  if (scenario == "first-call") {
    FirstCall();
  } else {
    Conversation();
  }
  Finish();
  std::printf("%zu key pieces known, %d copies outside the caller's records\n",
              g_num_pieces, g_failures);
  if (g_messages_sent != 0) {
    // Only a message that starts a post-quantum epoch is salted with a key
    // the records do not show; if none opens, the derivation is wrong and
    // the message keys were never looked for.
    std::printf("message keys derived for %d of %d messages sent\n",
                g_messages_opened, g_messages_sent);
    if (g_messages_opened * 2 < g_messages_sent) return 2;
  }
  if (g_controls_missed) return 2;
  return g_failures == 0 ? 0 : 1;
}
