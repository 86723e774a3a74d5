// The one document every explorer page is wrapped in: head with the inline
// stylesheet, sidebar, mobile header, tab bar and "More" menu, search bar,
// the page's content, footer and the shared page script.
#pragma once

#include <string>

namespace murn::explorer {

// The deployment's links, read once per page; tests may replace them.
struct LayoutSettings {
  std::string wallet_url;      // "Wallet"
  std::string buy_url;         // "Buy MURN"
  std::string site_url;        // the footer's public-site link
  std::string font_stylesheet; // empty: no web-font links at all
};

// The deployment settings of core/deployment_settings.h.
LayoutSettings DefaultLayoutSettings();
LayoutSettings CurrentLayoutSettings();
void SetLayoutSettings(const LayoutSettings& settings);

// `title` and `content` are inserted unchanged: callers escape what they
// put in them. `active` marks the sidebar entry with that key and the tab
// linking "/" + key.
std::string HtmlWrap(const std::string& title, const std::string& content, const std::string& active);

}  // namespace murn::explorer
