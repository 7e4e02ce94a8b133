/*
 * Runs one action inside the page and reports its outcome as text. RunPageAction passes WebKit a
 * heap-allocated PendingAction with the call; OnActionDone takes it back, reads the script's
 * result and calls `answer` once.
 */
#include "clients/desktop/src/shell/page_actions.h"

#include <webkit2/webkit2.h>

#include <memory>

#include "clients/desktop/src/shell/asset_server.h"

namespace zelk::desktop {
namespace {

struct PendingAction {
  PageAction action;
  std::function<void(std::string)> answer;
};

void OnActionDone(GObject* view, GAsyncResult* result, gpointer data) {
  // Owns the raw pointer again, so the error return frees it too.
  std::unique_ptr<PendingAction> pending(static_cast<PendingAction*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                          result, &error);
  if (value == nullptr) {
    std::string message = error != nullptr ? error->message : "no result";
    if (error != nullptr) g_error_free(error);
    return pending->answer(pending->action.verb + " error " + message);
  }
  std::string text;
  // A result that is no string leaves `text` empty and still goes to PageAnswerLine, not the error
  // answer.
  if (jsc_value_is_string(value)) {
    gchar* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  g_object_unref(value);
  pending->answer(PageAnswerLine(pending->action, text));
}

}  // namespace

void RunPageAction(WebKitWebView* view, const PageAction& action, long wait_ms,
                   std::function<void(std::string)> answer) {
  static const std::string script = ShellResource("page_actions.js");
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  // Passed as the script's argument `request`, not spliced into its source, so quotes in it cannot
  // break the script.
  g_variant_builder_add(&args, "{sv}", "request",
                        g_variant_new_string(PageActionRequest(action, wait_ms).c_str()));
  auto* pending = new PendingAction{action, std::move(answer)};
  // No cancellable or timer bounds the call on this side: `wait_ms` goes only into the request.
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), static_cast<gssize>(script.size()), g_variant_builder_end(&args),
      nullptr, "zelk-test://page_actions.js", nullptr, OnActionDone, pending);
}

}  // namespace zelk::desktop
