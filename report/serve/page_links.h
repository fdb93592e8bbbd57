// The links of a served html page: where each of its names, periods and
// runs counts leads (the same selection with that row's part of it), the
// form that sets the selection (a plain GET, no script), the page's other
// formats and, on the runs, the previous and next page.

#ifndef REPORT_SERVE_PAGE_LINKS_H_
#define REPORT_SERVE_PAGE_LINKS_H_

#include <string>

#include "render/render_html.h"
#include "serve/page_request.h"

// The href of the page behind target, from the page of request; "" when no
// page selects it (no account: the selection has no name for it).
std::string LinkBehind(const PageRequest& request, const HtmlLinkTarget& target);

// The links of request's page: href by LinkBehind, the form and the other
// formats first in its body.
HtmlLinks MakePageLinks(const PageRequest& request);

// The runs' previous and next page, as far as there are runs before and after.
std::string RunsPager(const PageRequest& request, bool more_after);

#endif  // REPORT_SERVE_PAGE_LINKS_H_
