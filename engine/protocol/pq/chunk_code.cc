/*
 * Implements the chunk code in three forms that give the same results: ChunkEncoder and
 * ChunkDecoder as whole objects, and NextStoredChunk, IsStoredPointLane and StoredAdd working
 * directly on stored lane bytes. All arithmetic is in GF(2^16) through gf16, where addition is
 * also subtraction. The encoder keeps lane values until a chunk index reaches past some lane's
 * values. At that point it turns every lane into coefficients with Interpolate, and from then on
 * it answers with Evaluate. The decoder keeps sorted points per lane in one shared buffer and
 * interpolates only in Decoded, and only for lanes whose lowest points are not x = 0, 1, ....
 */
#include "protocol/pq/chunk_code.h"

#include <algorithm>
#include <cassert>

#include "protocol/pq/gf16.h"

namespace velmo::pq {

namespace {

uint16_t ReadBe16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void WriteBe16(uint16_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Evaluate returns the polynomial of `n` coefficients, coefficient i being
// `c(i)` (degree 0 first), at x.
template <class Coefficient>
uint16_t Evaluate(size_t n, Coefficient c, uint16_t x) {
  // Horner's rule from the highest coefficient down: for c = {c0, c1, c2} the loop gives (c2·x +
  // c1)·x + c0. With n = 0 the loop does not run, so an empty lane evaluates to 0 at every x.
  uint16_t acc = 0;
  for (size_t i = n; i-- > 0;) {
    acc = gf16::Add(gf16::Mul(acc, x), c(i));
  }
  return acc;
}
uint16_t Evaluate(std::span<const uint16_t> c, uint16_t x) {
  return Evaluate(
      c.size(), [&](size_t i) { return c[i]; }, x);
}

// Interpolate returns the coefficients of the polynomial of degree below n
// through the n points (xs[i], ys[i]); the xs are distinct. Lagrange form:
// with M(x) = prod (x - xs[i]), each term is ys[i] * M(x) / (x - xs[i])
// divided by that quotient's value at xs[i]. O(n^2).
std::vector<uint16_t> Interpolate(std::span<const uint16_t> xs,
                                  std::span<const uint16_t> ys) {
  const size_t n = xs.size();
  std::vector<uint16_t> out(n, 0);
  if (n == 0) {
    return out;
  }
  // M has degree n: coefficients m[0..n].
  std::vector<uint16_t> m(n + 1, 0);
  m[0] = 1;
  // Each pass multiplies M in place by (x + xs[i]). d runs downward so that m[d - 1] is still the
  // old coefficient when m[d] reads it. After pass i, m has degree i + 1.
  for (size_t i = 0; i < n; i++) {
    // Multiply by (x + xs[i]) (subtraction is addition here).
    for (size_t d = i + 1; d > 0; d--) {
      m[d] = gf16::Add(m[d - 1], gf16::Mul(m[d], xs[i]));
    }
    m[0] = gf16::Mul(m[0], xs[i]);
  }
  std::vector<uint16_t> q(n);
  for (size_t i = 0; i < n; i++) {
    // Synthetic division of M by (x + xs[i]): q has degree n - 1.
    uint16_t carry = m[n];
    // carry starts at the leading coefficient, and each step writes one quotient coefficient and
    // folds in the next lower coefficient of M. The last carry is the remainder M(xs[i]) = 0 and
    // is dropped.
    for (size_t d = n; d-- > 0;) {
      q[d] = carry;
      carry = gf16::Add(m[d], gf16::Mul(carry, xs[i]));
    }
    // q(xs[i]) is the product of (xs[i] + xs[k]) over k ≠ i, which is nonzero because the xs are
    // distinct. Dividing by it makes the term equal ys[i] at xs[i] and 0 at every other xs[k].
    const uint16_t scale = gf16::Mul(ys[i], gf16::Inv(Evaluate(q, xs[i])));
    // A zero ys[i] adds nothing to out, so its n multiplications are skipped.
    if (scale == 0) {
      continue;
    }
    for (size_t d = 0; d < n; d++) {
      out[d] = gf16::Add(out[d], gf16::Mul(scale, q[d]));
    }
  }
  return out;
}

}  // namespace

void ChunkEncoder::SetUp(size_t num_values) {
  // starts_ is a running sum of lane counts. For 20 values, lanes 0 to 3 hold 2 and lanes 4 to 15
  // hold 1, giving starts_ = 0, 2, 4, 6, 8, 9, 10, ..., 20.
  starts_[0] = 0;
  for (size_t j = 0; j < kLanes; j++) {
    starts_[j + 1] =
        starts_[j] + static_cast<uint32_t>(LaneCount(num_values, j));
  }
  values_.resize(num_values);
}

ChunkEncoder::ChunkEncoder(ByteView object) {
  assert(object.size() % 2 == 0 && object.size() <= kMaxObjectBytes);
  const size_t num_values = object.size() / 2;
  SetUp(num_values);
  for (size_t i = 0; i < num_values; i++) {
    // Example: value 18 lands at starts_[2] + 1.
    values_[starts_[i % kLanes] + i / kLanes] = ReadBe16(&object[2 * i]);
  }
}

std::optional<ChunkEncoder> ChunkEncoder::FromRecord(
    uint32_t idx,
    std::span<const ByteView> pts,
    std::span<const ByteView> polys,
    size_t num_values) {
  // The two lists being equally empty means both are empty or both are given, and either breaks
  // the rule that exactly one is non-empty.
  if (pts.empty() == polys.empty() || num_values > kMaxObjectBytes / 2) {
    return std::nullopt;
  }
  ChunkEncoder e;
  e.idx_ = idx;
  e.has_polys_ = !polys.empty();
  const std::span<const ByteView> lanes = e.has_polys_ ? polys : pts;
  if (lanes.size() != kLanes) {
    return std::nullopt;
  }
  e.SetUp(num_values);
  // A lane polynomial has as many coefficients as the lane has values.
  for (size_t j = 0; j < kLanes; j++) {
    const std::span<uint16_t> lane = e.lane(j);
    // Each lane must be exactly 2 bytes per value of its count, so lanes of another object size
    // are rejected here instead of being read out of bounds.
    if (lanes[j].size() != 2 * lane.size()) {
      return std::nullopt;
    }
    for (size_t i = 0; i < lane.size(); i++) {
      lane[i] = ReadBe16(&lanes[j][2 * i]);
    }
  }
  return e;
}

void ChunkEncoder::ComputePolys() {
  for (size_t j = 0; j < kLanes; j++) {
    const std::span<uint16_t> lane = this->lane(j);
    std::vector<uint16_t> xs(lane.size());
    // The lane's values are the polynomial at x = 0, 1, .... A lane has as many coefficients as
    // values, so the coefficients overwrite the values and starts_ stays valid.
    for (size_t i = 0; i < xs.size(); i++) {
      xs[i] = static_cast<uint16_t>(i);
    }
    const std::vector<uint16_t> poly = Interpolate(xs, lane);
    std::copy(poly.begin(), poly.end(), lane.begin());
  }
  has_polys_ = true;
}

Chunk ChunkEncoder::NextChunk() {
  Chunk chunk;
  // Only the low 16 bits are used, so idx_ 65536 gives chunk 0 again.
  chunk.index = static_cast<uint16_t>(idx_ & kMaxChunkIndex);
  idx_++;
  const uint16_t x = chunk.index;
  // Lane sizes only shrink as j grows. One lane past its values is enough to switch, because
  // ComputePolys converts every lane at once. An empty object switches at chunk 0 and then sends
  // zeros.
  if (!has_polys_) {
    for (size_t j = 0; j < kLanes; j++) {
      if (x >= lane(j).size()) {
        ComputePolys();
        break;
      }
    }
  }
  for (size_t j = 0; j < kLanes; j++) {
    // Before the switch, x is below every lane's size, so the value is read directly: these are
    // the object's own bytes.
    const uint16_t v = has_polys_ ? Evaluate(lane(j), x) : lane(j)[x];
    WriteBe16(v, &chunk.data[2 * j]);
  }
  return chunk;
}

void ChunkEncoder::WriteLane(size_t lane, uint8_t* out) const {
  for (uint16_t v : this->lane(lane)) {
    WriteBe16(v, out);
    out += 2;
  }
}

std::vector<Bytes> ChunkEncoder::LaneBytes() const {
  std::vector<Bytes> out(kLanes);
  for (size_t j = 0; j < kLanes; j++) {
    out[j].resize(LaneByteSize(j));
    WriteLane(j, out[j].data());
  }
  return out;
}

ChunkDecoder::ChunkDecoder(size_t num_values)
    : num_values_(static_cast<uint32_t>(num_values)) {
  assert(num_values <= kMaxObjectBytes / 2);
  // With nothing held, each lane's room is exactly its needed count.
  Reserve({});
}

// Each lane gets room for what it holds or the points it needs, whichever
// is more; only redundancy that arrives before a lane's own points makes a
// lane outgrow that, and then Insert makes room.
void ChunkDecoder::Reserve(const std::array<uint32_t, kLanes>& held) {
  starts_[0] = 0;
  for (size_t j = 0; j < kLanes; j++) {
    const uint32_t needed = static_cast<uint32_t>(LaneCount(num_values_, j));
    // Example: a lane needing 3 points but stored with 5 gets room 5, and one stored with 1 gets
    // room 3.
    starts_[j + 1] = starts_[j] + std::max(held[j], needed);
  }
  points_.resize(starts_[kLanes]);
}

void ChunkDecoder::Insert(size_t j, size_t at, Point p) {
  if (starts_[j] + sizes_[j] == starts_[j + 1]) {
    // The lane's room is full: double it.
    std::vector<Point> grown(points_.size() + 1 + sizes_[j]);
    std::array<uint32_t, kLanes + 1> starts{};
    for (size_t k = 0; k < kLanes; k++) {
      // Only lane j's room grows, by its size plus one, so a full lane of 3 gets room 7. Only the
      // used points of each lane are copied to the new starts.
      const uint32_t room =
          starts_[k + 1] - starts_[k] + (k == j ? 1 + sizes_[k] : 0);
      starts[k + 1] = starts[k] + room;
      std::copy(points_.begin() + starts_[k],
                points_.begin() + starts_[k] + sizes_[k],
                grown.begin() + starts[k]);
    }
    points_ = std::move(grown);
    starts_ = starts;
  }
  Point* first = points_.data() + starts_[j];
  // Shifting the points from `at` one place right keeps the lane sorted by x. The free slot after
  // sizes_[j] is guaranteed by the growth above.
  std::copy_backward(first + at, first + sizes_[j], first + sizes_[j] + 1);
  first[at] = p;
  sizes_[j]++;
}

std::optional<ChunkDecoder> ChunkDecoder::FromRecord(
    uint32_t pts_needed,
    uint32_t polys,
    std::span<const ByteView> pts,
    size_t num_values) {
  // A mismatched value count or a lane count other than 16 means the stored decoder is not one for
  // this object.
  if (pts_needed != num_values || num_values > kMaxObjectBytes / 2 ||
      polys != kLanes || pts.size() != kLanes) {
    return std::nullopt;
  }
  std::array<uint32_t, kLanes> held{};
  for (size_t j = 0; j < kLanes; j++) {
    if (!IsStoredPointLane(pts[j])) {
      return std::nullopt;
    }
    // IsStoredPointLane has checked whole 4-byte entries in ascending x, so the reads below stay
    // within pts[j] and the lane is sorted for Add's binary search.
    held[j] = static_cast<uint32_t>(pts[j].size() / 4);
  }
  // The decoder is built empty, then given the real count, so Reserve sizes the buffer once with
  // the held counts.
  ChunkDecoder d(0);
  d.num_values_ = static_cast<uint32_t>(num_values);
  d.Reserve(held);
  for (size_t j = 0; j < kLanes; j++) {
    d.sizes_[j] = held[j];
    const std::span<Point> lane = d.lane(j);
    for (size_t i = 0; i < lane.size(); i++) {
      lane[i] = {ReadBe16(&pts[j][4 * i]), ReadBe16(&pts[j][4 * i + 2])};
    }
  }
  return d;
}

void ChunkDecoder::Add(const Chunk& chunk) {
  const uint16_t x = chunk.index;
  for (size_t j = 0; j < kLanes; j++) {
    const std::span<Point> lane = this->lane(j);
    const size_t needed = LaneCount(num_values_, j);
    // Redundancy (x at or past the needed count) is dropped once the lane is full. A point with x
    // below needed is always taken, even into a full lane, which is how a lane can outgrow its
    // needed count.
    if (x >= needed && lane.size() >= needed) {
      continue;
    }
    const Point p{x, ReadBe16(&chunk.data[2 * j])};
    auto at = std::lower_bound(
        lane.begin(), lane.end(), x,
        [](const Point& q, uint16_t want) { return q.x < want; });
    // An x already held keeps its place and takes the new value, so a repeated chunk never grows a
    // lane.
    if (at != lane.end() && at->x == x) {
      *at = p;
    } else {
      Insert(j, static_cast<size_t>(at - lane.begin()), p);
    }
  }
}

bool ChunkDecoder::Complete() const {
  for (size_t j = 0; j < kLanes; j++) {
    if (sizes_[j] < LaneCount(num_values_, j)) {
      return false;
    }
  }
  return true;
}

std::optional<Bytes> ChunkDecoder::Decoded() const {
  if (!Complete()) {
    return std::nullopt;
  }
  Bytes out(2 * size_t{num_values_});
  std::vector<uint16_t> xs;
  std::vector<uint16_t> ys;
  for (size_t j = 0; j < kLanes; j++) {
    const size_t needed = LaneCount(num_values_, j);
    const std::span<const Point> lane = this->lane(j);
    xs.resize(needed);
    ys.resize(needed);
    // Points are sorted by x, so the lowest `needed` of them are the first;
    // when those are x = 0 .. needed-1 they are the values themselves.
    bool systematic = true;
    for (size_t i = 0; i < needed; i++) {
      xs[i] = lane[i].x;
      ys[i] = lane[i].y;
      // Example with needed = 3: points at x = 0, 1, 2 are systematic. Points at 0, 2, 5 are not,
      // so the lane is interpolated through them and evaluated at 0, 1, 2.
      systematic = systematic && lane[i].x == i;
    }
    if (!systematic) {
      std::vector<uint16_t> poly = Interpolate(xs, ys);
      for (size_t i = 0; i < needed; i++) {
        ys[i] = Evaluate(poly, static_cast<uint16_t>(i));
      }
    }
    for (size_t i = 0; i < needed; i++) {
      // Position i of lane j is value i * 16 + j, which undoes the encoder's layout: lane 2
      // position 1 is value 18, at bytes 36 and 37.
      WriteBe16(ys[i], &out[2 * (i * kLanes + j)]);
    }
  }
  return out;
}

void ChunkDecoder::WriteLane(size_t lane, uint8_t* out) const {
  for (const Point& p : this->lane(lane)) {
    WriteBe16(p.x, out);
    WriteBe16(p.y, out + 2);
    out += 4;
  }
}

std::vector<Bytes> ChunkDecoder::LaneBytes() const {
  std::vector<Bytes> out(kLanes);
  for (size_t j = 0; j < kLanes; j++) {
    out[j].resize(LaneByteSize(j));
    WriteLane(j, out[j].data());
  }
  return out;
}

std::optional<Chunk> NextStoredChunk(uint32_t idx,
                                     bool has_polys,
                                     StoredLanes lanes) {
  Chunk chunk;
  chunk.index = static_cast<uint16_t>(idx & kMaxChunkIndex);
  const uint16_t x = chunk.index;
  for (size_t j = 0; j < kLanes; j++) {
    const uint8_t* lane = lanes[j].data();
    const size_t n = lanes[j].size() / 2;
    uint16_t v;
    // With coefficients stored, each lane is evaluated straight from its bytes. Without them, only
    // an x inside the lane's values can be answered, the same point at which NextChunk would call
    // ComputePolys.
    if (has_polys) {
      v = Evaluate(
          n, [&](size_t i) { return ReadBe16(lane + 2 * i); }, x);
    } else if (x < n) {
      v = ReadBe16(lane + 2 * size_t{x});
    } else {
      return std::nullopt;  // past the values: the polynomials are needed
    }
    WriteBe16(v, &chunk.data[2 * j]);
  }
  return chunk;
}

bool IsStoredPointLane(ByteView lane) {
  if (lane.size() % 4 != 0 || lane.size() / 4 > kMaxObjectBytes) {
    return false;
  }
  for (size_t at = 4; at < lane.size(); at += 4) {
    // Each x is compared with the previous point's, so an equal or lower x fails. An empty or
    // one-point lane passes.
    if (ReadBe16(&lane[at]) <= ReadBe16(&lane[at - 4])) {
      return false;
    }
  }
  return true;
}

StoredAdd::StoredAdd(StoredLanes lanes, size_t num_values, const Chunk& chunk)
    : x_(chunk.index) {
  // lanes_ holds views, so the stored lane bytes must outlive this object until its WriteLane
  // calls are done.
  std::copy(lanes.begin(), lanes.end(), lanes_.begin());
  for (size_t j = 0; j < kLanes; j++) {
    const uint8_t* lane = lanes[j].data();
    size_t held = lanes[j].size() / 4;
    const size_t needed = LaneCount(num_values, j);
    // This is the negation of ChunkDecoder::Add's skip test. A lane it skips keeps Change::kNone
    // and its held count.
    if (x_ < needed || held < needed) {
      // The first point at or after x, as ChunkDecoder::Add looks for it.
      size_t lo = 0, hi = held;
      while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (ReadBe16(lane + 4 * mid) < x_) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      // lo equals held when every point has a smaller x, and then the new point is appended.
      const bool replaces = lo < held && ReadBe16(lane + 4 * lo) == x_;
      change_[j] = replaces ? Change::kReplace : Change::kInsert;
      at_[j] = static_cast<uint32_t>(lo);
      y_[j] = ReadBe16(&chunk.data[2 * j]);
      if (!replaces) held++;
    }
    // held now counts the lane after the add, so complete_ matches ChunkDecoder::Complete on the
    // decoder Add would leave.
    complete_ = complete_ && held >= needed;
  }
}

size_t StoredAdd::LaneByteSize(size_t lane) const {
  return lanes_[lane].size() + (change_[lane] == Change::kInsert ? 4 : 0);
}

void StoredAdd::WriteLane(size_t lane, uint8_t* out) const {
  const ByteView from = lanes_[lane];
  const size_t at = 4 * size_t{at_[lane]};
  switch (change_[lane]) {
    case Change::kNone: std::copy(from.begin(), from.end(), out); return;
    case Change::kReplace:
      std::copy(from.begin(), from.end(), out);
      // Only the value changes, because the x at `at` is already the chunk's.
      WriteBe16(y_[lane], out + at + 2);
      return;
    case Change::kInsert:
      // The new point goes at byte offset 4 * at, and the rest of the lane follows it four bytes
      // later.
      std::copy(from.begin(), from.begin() + at, out);
      WriteBe16(x_, out + at);
      WriteBe16(y_[lane], out + at + 2);
      std::copy(from.begin() + at, from.end(), out + at + 4);
      return;
  }
}

}  // namespace velmo::pq
