/*
 * Keeps the per-epoch symmetric chains that turn epoch secrets into message keys. A chain starts
 * from the authenticator key, and each AddEpoch folds the next epoch secret into next_root with
 * HKDF, giving a send and a receive chain for that epoch. links holds consecutive epochs ending at
 * current_epoch. SendKey and RecvKey advance a direction's counter and chain key through NextKey.
 * RecvKey also keeps skipped keys for out-of-order delivery in a flat list of entries, each a
 * big-endian counter followed by a key, bounded by a jump limit and a window. Every function
 * changes the ChainRecord in place.
 */
#include "protocol/pq/chain.h"

#include <algorithm>
#include <string_view>

#include "crypto/hkdf.h"

namespace velmo::pq {

namespace {

constexpr std::string_view kStartLabel = "Signal PQ Ratchet V1 Chain  Start";
constexpr std::string_view kAddEpochLabel =
    "Signal PQ Ratchet V1 Chain Add Epoch";
constexpr std::string_view kNextLabel = "Signal PQ Ratchet V1 Chain Next";

constexpr uint8_t kZeroSalt[32] = {};

ByteView Text(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | p[3];
}

// Splits 96 bytes of key material into the next root and one epoch: the
// half at 32 + 32 * direction sends, the other receives.
EpochRecord SplitEpoch(const SecretArray<96>& okm,
                       uint32_t direction,
                       proto::KeyBytes* next_root) {
  // Direction 0 sends on bytes 32 to 63 and receives on 64 to 95, and direction 1 swaps them, so
  // two peers with opposite directions derive matching send and receive pairs.
  const uint8_t* send = okm.bytes + 32 + 32 * direction;
  const uint8_t* recv = okm.bytes + 32 + 32 * (1 - direction);
  next_root->assign(ByteView(okm.bytes, 32));
  EpochRecord e;
  e.send.emplace().next.assign(ByteView(send, 32));
  e.recv.emplace().next.assign(ByteView(recv, 32));
  return e;
}

// The entry layout is 4 big-endian counter bytes and then the 32-byte key, which ReadBe32 and the
// copy from entry + 4 in RecvKey rely on.
void AppendKept(SecretBytes& prev, uint32_t counter, const MessageKey& key) {
  prev.push_back(static_cast<uint8_t>(counter >> 24));
  prev.push_back(static_cast<uint8_t>(counter >> 16));
  prev.push_back(static_cast<uint8_t>(counter >> 8));
  prev.push_back(static_cast<uint8_t>(counter));
  prev.insert(prev.end(), key.bytes, key.bytes + 32);
}

// Removes kept entry `i` by moving the last entry into its place: the order
// of `prev` is part of the stored state, so this is the one way to do it.
void RemoveKept(SecretBytes& prev, size_t i) {
  // Example: with three entries and i = 0, entry 2 is copied into slot 0, its old bytes are wiped
  // and the list shrinks to two entries, so a caller that is iterating must re-check the same
  // index afterwards.
  const size_t last = prev.size() / kKeptKeyBytes - 1;
  if (i != last) {
    std::copy(prev.begin() + last * kKeptKeyBytes, prev.end(),
              prev.begin() + i * kKeptKeyBytes);
  }
  crypto::secure_wipe(prev.data() + last * kKeptKeyBytes, kKeptKeyBytes);
  prev.resize(last * kKeptKeyBytes);
}

uint64_t FirstEpoch(const ChainRecord& chain) {
  // With current_epoch 7 and three links, the first link is epoch 5.
  return chain.current_epoch - (chain.links.size() - 1);
}

EpochRecord* FindEpoch(ChainRecord& chain, uint64_t epoch) {
  const uint64_t first = FirstEpoch(chain);
  if (epoch < first || epoch > chain.current_epoch) {
    return nullptr;
  }
  return &chain.links[epoch - first];
}

bool DirectionIsWellFormed(const std::optional<EpochDirectionRecord>& d) {
  // An empty next marks a retired chain; otherwise next must be a full chain key, and prev must
  // hold only whole entries.
  return d && (d->next.empty() || d->next.size() == kChainKeyBytes) &&
         d->prev.size() % kKeptKeyBytes == 0;
}

}  // namespace

MessageKey NextKey(EpochDirectionRecord& d) {
  // The counter is incremented before deriving, so a chain's first key has counter 1 and ctr
  // always names the last key handed out.
  d.ctr++;
  uint8_t info[4 + kNextLabel.size()] = {
      static_cast<uint8_t>(d.ctr >> 24), static_cast<uint8_t>(d.ctr >> 16),
      static_cast<uint8_t>(d.ctr >> 8), static_cast<uint8_t>(d.ctr)};
  std::copy(kNextLabel.begin(), kNextLabel.end(), info + 4);
  // The current chain key is the HKDF input; the first 32 output bytes replace it and the last 32
  // become the message key.
  SecretArray<64> okm =
      crypto::HkdfSha256<64>(kZeroSalt, d.next, ByteView(info, sizeof info));
  d.next.assign(ByteView(okm.bytes, 32));
  MessageKey key;
  std::copy(okm.bytes + 32, okm.bytes + 64, key.bytes);
  return key;
}

uint64_t MaxJumpOf(uint32_t stored_max_jump) {
  return stored_max_jump != 0 ? stored_max_jump : kDefaultMaxJump;
}

uint64_t WindowOf(uint32_t stored_max_ooo_keys) {
  return stored_max_ooo_keys != 0 ? stored_max_ooo_keys : kDefaultMaxOooKeys;
}

// Past about 1.1 windows' worth of entries, those that have fallen out of
// the window are dropped.
bool KeptKeysDueForTrim(size_t kept_bytes, uint64_t ctr, uint64_t window) {
  // Example: with window 100, trimming becomes due once 111 entries are kept and the counter is
  // above 100.
  return kept_bytes >= (window * 11 / 10) * kKeptKeyBytes + kKeptKeyBytes &&
         ctr > window;
}

ChainRecord StartChain(ByteView auth_key,
                       uint32_t direction,
                       const std::optional<ChainParamsRecord>& params) {
  ChainRecord chain;
  chain.direction = direction;
  chain.params = params;
  SecretArray<96> okm =
      crypto::HkdfSha256<96>(kZeroSalt, auth_key, Text(kStartLabel));
  chain.links.push_back(SplitEpoch(okm, direction, &chain.next_root));
  return chain;
}

bool ChainIsWellFormed(const ChainRecord& chain) {
  if (chain.direction > 1 || chain.next_root.size() != kChainKeyBytes ||
      chain.links.empty() || chain.links.size() - 1 > chain.current_epoch) {
    return false;
  }
  for (const EpochRecord& e : chain.links) {
    if (!DirectionIsWellFormed(e.send) || !DirectionIsWellFormed(e.recv)) {
      return false;
    }
  }
  return true;
}

Status AddEpoch(ChainRecord& chain, uint64_t epoch, ByteView epoch_secret) {
  // Epochs must be added strictly in order, and the UINT64_MAX check keeps current_epoch + 1 from
  // wrapping.
  if (chain.current_epoch == UINT64_MAX || epoch != chain.current_epoch + 1) {
    return errors::EpochOutOfRange(epoch);
  }
  SecretArray<96> okm = crypto::HkdfSha256<96>(chain.next_root, epoch_secret,
                                               Text(kAddEpochLabel));
  chain.links.push_back(SplitEpoch(okm, static_cast<uint32_t>(chain.direction),
                                   &chain.next_root));
  chain.current_epoch = epoch;
  return {};
}

Result<IndexedKey> SendKey(ChainRecord& chain, uint64_t epoch) {
  if (epoch < chain.send_epoch) {
    return errors::SendKeyEpochDecreased(chain.send_epoch, epoch);
  }
  if (FindEpoch(chain, epoch) == nullptr) {
    return errors::EpochOutOfRange(epoch);
  }
  if (epoch > chain.send_epoch) {
    chain.send_epoch = epoch;
    // Keep epoch - 1 for late messages from the peer, but never send on it
    // again.
    const uint64_t first = FirstEpoch(chain);
    // Example: with links for epochs 3 to 6 and a first send on 6, epochs 3 and 4 are erased and
    // epoch 5 is kept for late receipt, with its send chain cleared.
    if (epoch - 1 > first) {
      chain.links.erase(chain.links.begin(),
                        chain.links.begin() + (epoch - 1 - first));
    }
    if (EpochRecord* before = FindEpoch(chain, epoch - 1);
        before != nullptr && before->send) {
      before->send->next.clear();
    }
  }
  EpochRecord* e = FindEpoch(chain, epoch);
  if (!e->send || e->send->next.empty() || e->send->ctr == UINT32_MAX) {
    // A retired or exhausted send chain gives no more keys.
    return errors::EpochOutOfRange(epoch);
  }
  MessageKey key = NextKey(*e->send);
  return IndexedKey{e->send->ctr, std::move(key)};
}

Result<MessageKey> RecvKey(ChainRecord& chain,
                           uint64_t epoch,
                           uint32_t index,
                           uint32_t max_jump_cap) {
  EpochRecord* e = FindEpoch(chain, epoch);
  if (e == nullptr || !e->recv) {
    return errors::EpochOutOfRange(epoch);
  }
  EpochDirectionRecord& d = *e->recv;
  const uint64_t max_jump = std::min<uint64_t>(
      MaxJumpOf(chain.params ? chain.params->max_jump : 0), max_jump_cap);
  const uint64_t window =
      WindowOf(chain.params ? chain.params->max_ooo_keys : 0);
  const uint64_t i = index;
  const uint64_t j = d.ctr;

  // ctr is the last key derived, so an index equal to it was already returned.
  if (i == j) {
    return errors::KeyAlreadyRequested(index);
  }
  if (i < j) {
    // Below the counter, indexes older than the window are reported as trimmed; otherwise the kept
    // list is searched, and a found key is removed so that it is handed out once.
    if (i + window < j) {
      return errors::KeyTrimmed(index);
    }
    for (size_t at = 0; at < d.prev.size() / kKeptKeyBytes; at++) {
      const uint8_t* entry = d.prev.data() + at * kKeptKeyBytes;
      if (ReadBe32(entry) == index) {
        MessageKey key;
        std::copy(entry + 4, entry + kKeptKeyBytes, key.bytes);
        RemoveKept(d.prev, at);
        return key;
      }
    }
    return errors::KeyAlreadyRequested(index);
  }

  // The jump limit is the smaller of the configured value (or the default) and the caller's cap.
  if (i - j > max_jump) {
    return errors::KeyJump(d.ctr, index);
  }
  if (d.next.empty()) {
    return errors::EpochOutOfRange(epoch);
  }
  // A jump past the whole window makes every kept key stale, so the list is wiped before the skip.
  if (j + window < i) {
    crypto::secure_wipe(d.prev.data(), d.prev.size());
    d.prev.clear();
  }
  // Each skipped key is derived, but only those within the window of the target are kept: with ctr
  // 10, index 500 and window 100, keys 400 through 499 are kept.
  while (d.ctr + uint64_t{1} < i) {
    MessageKey skipped = NextKey(d);
    if (i - d.ctr <= window) {
      AppendKept(d.prev, d.ctr, skipped);
    }
  }
  if (KeptKeysDueForTrim(d.prev.size(), d.ctr, window)) {
    const uint64_t oldest = d.ctr - window;
    for (size_t at = 0; at < d.prev.size() / kKeptKeyBytes;) {
      if (ReadBe32(d.prev.data() + at * kKeptKeyBytes) < oldest) {
        RemoveKept(d.prev, at);
      } else {
        at++;
      }
    }
  }
  // The target key itself is not kept, and after this call ctr equals index.
  return NextKey(d);
}

}  // namespace velmo::pq
