#pragma once
#include <memory>
#include <optional>

#include "site_view/download_form.h"
#include "site_view/server/role_links.h"
#include "site_view/server/view_request.h"

// A range's download, read through the role's link in chunks (range_rows): the XLSX is
// written to a temporary folder as the rows come (libxlsxwriter's constant memory), then
// sent from there in pieces; the CSV is sent in pieces as the rows come. Memory holds a
// chunk, whatever the range. Nothing when the range holds no row the role may read.
std::optional<ViewReply> range_download_reply(const std::shared_ptr<RoleLink>& link,
                                              const DownloadForm& form);
