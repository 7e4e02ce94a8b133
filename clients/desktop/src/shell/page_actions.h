// Test mode's person-like actions on the page (click, type, read), run in the webview by the
// embedded script page_actions.js.
#pragma once

#include <functional>
#include <string>

#include "clients/desktop/src/shell/control_lines.h"

typedef struct _WebKitWebView WebKitWebView;

namespace zelk::desktop {

// Runs `action` on the page `view` shows, waiting up to `wait_ms` for its element, and calls
// `answer` on the main thread with the answer line (control_lines.h). Main thread only; `view`
// must outlive the call's answer.
void RunPageAction(WebKitWebView* view, const PageAction& action, long wait_ms,
                   std::function<void(std::string)> answer);

}  // namespace zelk::desktop
