/*
 * Carries length-prefixed frames between the host and the Dart side over a Unix socket, driven by
 * the GLib main loop. EncodeFrame appends frames to an outbox, and TakeFrames takes complete
 * frames off the front of an inbox, leaving any partial tail for the next read. Connect opens the
 * socket and starts a chain of async reads. Each ReadCb appends the bytes, decodes what is
 * complete, starts the next read and hands the batch to the delegate. Sending never blocks: Flush
 * writes until the socket would block, and a writable source resumes it later. The shared closed_
 * flag, set on end of stream, on a write error or on an over-limit length, makes Send refuse.
 */
#include "dart_link.h"

#include <cstring>

namespace fl_standin {

namespace {

// The length field counts these 7 header bytes plus the name and payload, but not its own 4 bytes.
constexpr size_t kHeaderLength = 1 + 4 + 2;  // kind, id, name length

// Little-endian, low byte first: 0x01020304 is pushed as 04 03 02 01.
void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; i++) {
    out->push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
}

// Inverse of PutU32; the caller must have 4 readable bytes at p.
uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

// Relies on the kinds being contiguous from kCall to kFrameReady, so a new kind must extend this
// range to be accepted.
bool KnownKind(uint8_t kind) {
  return kind >= static_cast<uint8_t>(FrameKind::kCall) &&
         kind <= static_cast<uint8_t>(FrameKind::kFrameReady);
}

}  // namespace

// Example: name "ab" and a 3-byte payload give length 7 + 2 + 3 = 12, so 16 bytes are appended.
// Only the low 16 bits of the name size are written.
void EncodeFrame(const Frame& frame, std::vector<uint8_t>* out) {
  PutU32(out, static_cast<uint32_t>(kHeaderLength + frame.name.size() +
                                    frame.payload.size()));
  out->push_back(static_cast<uint8_t>(frame.kind));
  PutU32(out, frame.id);
  out->push_back(static_cast<uint8_t>(frame.name.size()));
  out->push_back(static_cast<uint8_t>(frame.name.size() >> 8));
  out->insert(out->end(), frame.name.begin(), frame.name.end());
  out->insert(out->end(), frame.payload.begin(), frame.payload.end());
}

bool TakeFrames(std::vector<uint8_t>* buffer,
                const std::function<void(Frame)>& on_frame,
                const std::function<void(const std::string&)>& on_malformed) {
  size_t pos = 0;
  bool ok = true;
  // At least the 4-byte length field must be present. pos never passes size(), so the subtraction
  // cannot wrap.
  while (buffer->size() - pos >= 4) {
    const uint8_t* p = buffer->data() + pos;
    uint32_t length = GetU32(p);
    // A length over the limit means the stream can no longer be delimited. Parsing stops, false is
    // returned, and the bad bytes stay at the front of the buffer.
    if (length > kMaxFrameLength) {
      on_malformed("frame length " + std::to_string(length) +
                   " is over the limit");
      ok = false;
      break;
    }
    // The frame is incomplete, so the bytes from pos on are kept for the next call.
    if (buffer->size() - pos - 4 < length) {
      break;  // wait for the rest
    }
    const uint8_t* body = p + 4;
    // Advancing past the whole frame before validating it lets a delimited but malformed frame be
    // skipped while parsing carries on with the next one.
    pos += 4 + length;
    if (length < kHeaderLength) {
      on_malformed("frame of " + std::to_string(length) +
                   " bytes is shorter than its header");
      continue;
    }
    uint8_t kind = body[0];
    size_t name_length = body[5] | size_t{body[6]} << 8;
    if (!KnownKind(kind)) {
      on_malformed("unknown frame kind " + std::to_string(kind));
      continue;
    }
    // Example: a length of 10 leaves 3 bytes after the header, so a name length of 4 is rejected.
    // Whatever follows the name is the payload, which may be empty.
    if (name_length > length - kHeaderLength) {
      on_malformed("name length " + std::to_string(name_length) +
                   " runs past the frame");
      continue;
    }
    Frame frame;
    frame.kind = static_cast<FrameKind>(kind);
    frame.id = GetU32(body + 1);
    frame.name.assign(reinterpret_cast<const char*>(body + kHeaderLength),
                      name_length);
    frame.payload.assign(body + kHeaderLength + name_length, body + length);
    on_frame(std::move(frame));
  }
  // One erase per call removes every consumed frame, skipped ones included.
  buffer->erase(buffer->begin(), buffer->begin() + pos);
  return ok;
}

// The link takes over the connection reference and releases it in the destructor.
std::unique_ptr<DartLink> DartLink::Connect(const char* path,
                                            Delegate* delegate) {
  g_autoptr(GSocketClient) client = g_socket_client_new();
  g_autoptr(GSocketAddress) address = g_unix_socket_address_new(path);
  g_autoptr(GError) error = nullptr;
  GSocketConnection* connection = g_socket_client_connect(
      client, G_SOCKET_CONNECTABLE(address), nullptr, &error);
  if (connection == nullptr) {
    g_warning("flutter stand-in: cannot connect to the Dart side at %s: %s",
              path, error->message);
    return nullptr;
  }
  std::unique_ptr<DartLink> link(new DartLink(connection, delegate));
  // Once the first read is started, ReadCb can run on the main loop as soon as control returns, so
  // the delegate must be ready before then.
  link->ReadMore();
  return link;
}

DartLink::DartLink(GSocketConnection* connection, Delegate* delegate)
    : connection_(connection),
      cancellable_(g_cancellable_new()),
      delegate_(delegate) {}

DartLink::~DartLink() {
  // The source is removed first so WritableCb cannot run on a destroyed object.
  if (writable_ != nullptr) {
    g_source_destroy(writable_);
    g_source_unref(writable_);
  }
  // What is still queued (replies given just before the host quits) goes out
  // now, blocking, but not for ever on a Dart side that stopped reading.
  if (!closed_ && sent_ < outbox_.size()) {
    // The 5-second timeout bounds the blocking write below. Its result is ignored because the link
    // is going away.
    g_socket_set_timeout(g_socket_connection_get_socket(connection_), 5);
    GOutputStream* out =
        g_io_stream_get_output_stream(G_IO_STREAM(connection_));
    g_output_stream_write_all(out, outbox_.data() + sent_,
                              outbox_.size() - sent_, nullptr, nullptr,
                              nullptr);
  }
  // Cancelling the pending read makes ReadCb return on G_IO_ERROR_CANCELLED without touching this
  // object.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  g_io_stream_close(G_IO_STREAM(connection_), nullptr, nullptr);
  g_object_unref(connection_);
}

// Never a blocking write here: this runs on the main loop, which is also
// the only reader of the socket, so blocking while the Dart side blocks on
// writing to us would stop both for good.
bool DartLink::Send(const Frame& frame) {
  if (closed_) {
    return false;
  }
  EncodeFrame(frame, &outbox_);
  // While a writable source is pending, new bytes wait behind the earlier ones so order is kept;
  // otherwise a write is tried now.
  return writable_ != nullptr || Flush();
}

bool DartLink::Flush() {
  GPollableOutputStream* out = G_POLLABLE_OUTPUT_STREAM(
      g_io_stream_get_output_stream(G_IO_STREAM(connection_)));
  while (sent_ < outbox_.size()) {
    g_autoptr(GError) error = nullptr;
    gssize n = g_pollable_output_stream_write_nonblocking(
        out, outbox_.data() + sent_, outbox_.size() - sent_, nullptr, &error);
    // Would block: one writable source is armed and the queue stays as it is. This still counts as
    // success.
    if (n < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      if (writable_ == nullptr) {
        writable_ = g_pollable_output_stream_create_source(out, nullptr);
        g_source_set_callback(writable_, G_SOURCE_FUNC(WritableCb), this,
                              nullptr);
        g_source_attach(writable_, nullptr);
      }
      return true;
    }
    // Any other error drops the queue and marks the link closed, so later Sends return false.
    if (n < 0) {
      g_warning("flutter stand-in: lost the Dart side: %s", error->message);
      closed_ = true;
      outbox_.clear();
      sent_ = 0;
      return false;
    }
    sent_ += static_cast<size_t>(n);
    // Drop what went out once it is most of the buffer, not on every
    // partial write of a large frame.
    if (sent_ >= (1u << 20) && sent_ * 2 >= outbox_.size()) {
      outbox_.erase(outbox_.begin(), outbox_.begin() + sent_);
      sent_ = 0;
    }
  }
  outbox_.clear();
  sent_ = 0;
  return true;
}

// Called from the main loop when the socket has room again.
gboolean DartLink::WritableCb(GObject*, gpointer data) {
  // writable_ is cleared before Flush so Flush can arm a fresh source if the socket fills again.
  DartLink* self = static_cast<DartLink*>(data);
  g_source_unref(self->writable_);
  self->writable_ = nullptr;
  self->Flush();
  return G_SOURCE_REMOVE;
}

void DartLink::ReadMore() {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection_));
  // Up to 64 KiB per read. Only one read is pending at a time, and ReadCb re-arms it.
  g_input_stream_read_bytes_async(in, 65536, G_PRIORITY_DEFAULT, cancellable_,
                                  ReadCb, this);
}

// Called when bytes (or the end of the stream) arrived from the Dart side.
void DartLink::ReadCb(GObject* source, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GBytes) bytes =
      g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  // This is checked before using data, since only the destructor cancels.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return;  // the link is being destroyed; `data` is gone
  }
  DartLink* self = static_cast<DartLink*>(data);
  // Null bytes means an error and empty bytes mean end of stream. Either way the link ends, and
  // the delegate gets an empty batch.
  if (bytes == nullptr || g_bytes_get_size(bytes) == 0) {
    if (error != nullptr) {
      g_warning("flutter stand-in: reading from the Dart side failed: %s",
                error->message);
    }
    self->closed_ = true;
    self->delegate_->OnFrames({}, true);
    return;
  }
  gsize n;
  const uint8_t* p = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &n));
  // The new bytes join any partial frame left over from earlier reads.
  self->inbox_.insert(self->inbox_.end(), p, p + n);
  std::vector<Frame> frames;
  bool readable = TakeFrames(
      &self->inbox_, [&](Frame f) { frames.push_back(std::move(f)); },
      [](const std::string& why) {
        g_warning(
            "flutter stand-in: dropped a malformed frame from the Dart "
            "side: %s",
            why.c_str());
      });
  // After an over-limit length, reading stops. Frames decoded before it are still delivered, with
  // disconnected true.
  if (!readable) {
    self->closed_ = true;
  } else {
    // The next read is armed before delivery. If the delegate then destroys the link, the
    // destructor cancels that read.
    self->ReadMore();
  }
  // Delivering may destroy the link, so this is the last use of `self`.
  self->delegate_->OnFrames(std::move(frames), self->closed_);
}

}  // namespace fl_standin
