/*
 * Puts a body held in memory behind a GLib input stream and finishes a WebKit scheme request with
 * it. The two public functions differ in who owns the bytes: one gives the stream a copy, the
 * other parks the caller's vector in a heap TakenBody that lives as long as the stream's GBytes.
 * Both end in FinishWithStream, which sets status and headers and gives up the stream reference it
 * was handed.
 */
#include "clients/desktop/src/shell/scheme_response.h"

namespace zelk::desktop {
namespace {

// Finishes `request` with what `stream` holds, `size` bytes (the stream taken).
void FinishWithStream(WebKitURISchemeRequest* request, unsigned status, GInputStream* stream,
                      gsize size, const char* type, SchemeHeaders extra) {
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  for (const auto& [name, value] : extra) soup_message_headers_append(headers, name, value);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request took its own reference to the response, and the response one to the stream, so the
  // local ones end here.
  g_object_unref(response);
  g_object_unref(stream);
}

// The bytes of a taken answer and what runs once they are freed.
struct TakenBody {
  std::vector<uint8_t> bytes;
  std::function<void()> released;
};

void FreeTakenBody(void* data) {
  auto* taken = static_cast<TakenBody*>(data);
  // Moved out before the delete, so that the callback outlives the struct and runs when the bytes
  // are already gone.
  std::function<void()> released = std::move(taken->released);
  delete taken;
  if (released) released();
}

}  // namespace

void FinishSchemeRequest(WebKitURISchemeRequest* request, unsigned status, std::string_view body,
                         const char* type, SchemeHeaders extra) {
  const gsize size = body.size();
  // An empty body copies to null with a length of 0, which makes an empty stream.
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(body.data(), size),
                                                             static_cast<gssize>(size), g_free);
  FinishWithStream(request, status, stream, size, type, extra);
}

void FinishSchemeRequestTaking(WebKitURISchemeRequest* request, unsigned status,
                               std::vector<uint8_t> body, const char* type,
                               std::function<void()> released, SchemeHeaders extra) {
  auto* taken = new TakenBody{std::move(body), std::move(released)};
  // Read from the struct, since the move above emptied `body`.
  const gsize size = taken->bytes.size();
  // The GBytes points straight into the vector, so the struct must stay untouched until
  // FreeTakenBody runs.
  GBytes* bytes = g_bytes_new_with_free_func(taken->bytes.data(), size, FreeTakenBody, taken);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);  // the stream holds its own reference
  FinishWithStream(request, status, stream, size, type, extra);
}

}  // namespace zelk::desktop
