#include "clients/desktop/src/shell/scheme_response.h"

namespace zelk::desktop {

void FinishSchemeRequest(WebKitURISchemeRequest* request, unsigned status, std::string_view body,
                         const char* type,
                         std::initializer_list<std::pair<const char*, const char*>> extra) {
  const gsize size = body.size();
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(body.data(), size),
                                                             static_cast<gssize>(size), g_free);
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
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace zelk::desktop
