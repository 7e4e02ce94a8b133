// The entry page as the window loads it: with its load, not through the scheme.
#pragma once

#include <string>
#include <string_view>

namespace zelk::desktop {

// `html` with `policy` as the document's own content security policy: a meta element first in
// its head (else first in the document), so it holds from the first element parsed on, as the
// policy the scheme's response header carries holds for a document fetched through it. The
// window hands the entry page to WebKit with its load (webkit_web_view_load_html, under the
// page's own address), so the first frame waits for no round trip through the scheme for the
// document; a response header does not come with such a load, so the policy goes inside.
// The policy's text is written as an attribute value (its quotes and markup characters
// escaped), so no policy text can end the element early.
std::string EntryDocument(std::string_view html, std::string_view policy);

}  // namespace zelk::desktop
