// Method responses: success (a value), error (code, message, details) and
// not implemented.
#include <flutter_linux/flutter_linux.h>

// Error domain for the errors set by fl_method_response_get_result.
G_DEFINE_QUARK(fl_method_response_error_quark, fl_method_response_error)

G_DEFINE_ABSTRACT_TYPE(FlMethodResponse, fl_method_response, G_TYPE_OBJECT)

static void fl_method_response_class_init(FlMethodResponseClass* /*klass*/) {}
static void fl_method_response_init(FlMethodResponse* /*self*/) {}

struct _FlMethodSuccessResponse {
  FlMethodResponse parent_instance;
  // Owned reference, or nullptr when the response was created without a result.
  FlValue* result;
};

G_DEFINE_TYPE(FlMethodSuccessResponse,
              fl_method_success_response,
              fl_method_response_get_type())

static void fl_method_success_response_dispose(GObject* object) {
  FlMethodSuccessResponse* self = FL_METHOD_SUCCESS_RESPONSE(object);
  g_clear_pointer(&self->result, fl_value_unref);
  G_OBJECT_CLASS(fl_method_success_response_parent_class)->dispose(object);
}

static void fl_method_success_response_class_init(
    FlMethodSuccessResponseClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_method_success_response_dispose;
}

static void fl_method_success_response_init(FlMethodSuccessResponse* /*self*/) {
}

// result is optional; nullptr leaves the field unset, and the getter then returns nullptr.
FlMethodSuccessResponse* fl_method_success_response_new(FlValue* result) {
  FlMethodSuccessResponse* self = FL_METHOD_SUCCESS_RESPONSE(
      g_object_new(fl_method_success_response_get_type(), nullptr));
  if (result != nullptr) {
    self->result = fl_value_ref(result);
  }
  return self;
}

FlValue* fl_method_success_response_get_result(FlMethodSuccessResponse* self) {
  g_return_val_if_fail(FL_IS_METHOD_SUCCESS_RESPONSE(self), nullptr);
  return self->result;
}

struct _FlMethodErrorResponse {
  FlMethodResponse parent_instance;
  // Required and owned copy.
  gchar* code;
  // May be nullptr, because g_strdup returns nullptr for nullptr input.
  gchar* message;
  // Optional owned reference.
  FlValue* details;
};

G_DEFINE_TYPE(FlMethodErrorResponse,
              fl_method_error_response,
              fl_method_response_get_type())

static void fl_method_error_response_dispose(GObject* object) {
  FlMethodErrorResponse* self = FL_METHOD_ERROR_RESPONSE(object);
  g_clear_pointer(&self->code, g_free);
  g_clear_pointer(&self->message, g_free);
  g_clear_pointer(&self->details, fl_value_unref);
  G_OBJECT_CLASS(fl_method_error_response_parent_class)->dispose(object);
}

static void fl_method_error_response_class_init(
    FlMethodErrorResponseClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_method_error_response_dispose;
}

static void fl_method_error_response_init(FlMethodErrorResponse* /*self*/) {}

FlMethodErrorResponse* fl_method_error_response_new(const gchar* code,
                                                    const gchar* message,
                                                    FlValue* details) {
  // Only code is required; message and details may be nullptr.
  g_return_val_if_fail(code != nullptr, nullptr);
  FlMethodErrorResponse* self = FL_METHOD_ERROR_RESPONSE(
      g_object_new(fl_method_error_response_get_type(), nullptr));
  self->code = g_strdup(code);
  self->message = g_strdup(message);
  if (details != nullptr) {
    self->details = fl_value_ref(details);
  }
  return self;
}

const gchar* fl_method_error_response_get_code(FlMethodErrorResponse* self) {
  g_return_val_if_fail(FL_IS_METHOD_ERROR_RESPONSE(self), nullptr);
  return self->code;
}

const gchar* fl_method_error_response_get_message(FlMethodErrorResponse* self) {
  g_return_val_if_fail(FL_IS_METHOD_ERROR_RESPONSE(self), nullptr);
  return self->message;
}

FlValue* fl_method_error_response_get_details(FlMethodErrorResponse* self) {
  g_return_val_if_fail(FL_IS_METHOD_ERROR_RESPONSE(self), nullptr);
  return self->details;
}

// There are no fields of its own; the subclass type alone carries the meaning.
struct _FlMethodNotImplementedResponse {
  FlMethodResponse parent_instance;
};

G_DEFINE_TYPE(FlMethodNotImplementedResponse,
              fl_method_not_implemented_response,
              fl_method_response_get_type())

static void fl_method_not_implemented_response_class_init(
    FlMethodNotImplementedResponseClass* /*klass*/) {}

static void fl_method_not_implemented_response_init(
    FlMethodNotImplementedResponse* /*self*/) {}

FlMethodNotImplementedResponse* fl_method_not_implemented_response_new(void) {
  return FL_METHOD_NOT_IMPLEMENTED_RESPONSE(
      g_object_new(fl_method_not_implemented_response_get_type(), nullptr));
}

// Turns any response into either a value or a GError. A success response with a nullptr result
// also returns nullptr and leaves error unset, so callers must check error and not only the return
// value.
FlValue* fl_method_response_get_result(FlMethodResponse* response,
                                       GError** error) {
  if (FL_IS_METHOD_SUCCESS_RESPONSE(response)) {
    return fl_method_success_response_get_result(
        FL_METHOD_SUCCESS_RESPONSE(response));
  }
  if (FL_IS_METHOD_ERROR_RESPONSE(response)) {
    FlMethodErrorResponse* e = FL_METHOD_ERROR_RESPONSE(response);
    g_autofree gchar* details = nullptr;
    // The details are encoded with the standard codec only to report their size. For example,
    // details that encode to 12 bytes give "Remote code X: msg (details: 12 encoded bytes)", and
    // an encoding failure reports 0.
    if (e->details != nullptr) {
      g_autoptr(FlStandardMessageCodec) codec = fl_standard_message_codec_new();
      g_autoptr(GBytes) bytes = fl_message_codec_encode_message(
          FL_MESSAGE_CODEC(codec), e->details, nullptr);
      details = g_strdup_printf(" (details: %zu encoded bytes)",
                                bytes ? g_bytes_get_size(bytes) : 0);
    }
    g_set_error(error, FL_METHOD_RESPONSE_ERROR,
                FL_METHOD_RESPONSE_ERROR_REMOTE_ERROR, "Remote code %s: %s%s",
                e->code, e->message != nullptr ? e->message : "(no message)",
                details != nullptr ? details : "");
    return nullptr;
  }
  if (FL_IS_METHOD_NOT_IMPLEMENTED_RESPONSE(response)) {
    g_set_error(error, FL_METHOD_RESPONSE_ERROR,
                FL_METHOD_RESPONSE_ERROR_NOT_IMPLEMENTED,
                "Method not implemented");
    return nullptr;
  }
  // Reached for any FlMethodResponse subclass other than the three defined here.
  g_set_error(error, FL_METHOD_RESPONSE_ERROR, FL_METHOD_RESPONSE_ERROR_FAILED,
              "Unknown response type");
  return nullptr;
}
