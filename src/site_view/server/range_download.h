#pragma once
#include <memory>
#include <optional>

#include "site_view/download_form.h"
#include "site_view/server/role_links.h"
#include "site_view/server/view_request.h"
#include "site_view/slot_limits.h"

// A range's download, read through the role's link in chunks (range_rows): the XLSX is
// written to a temporary folder as the rows come (libxlsxwriter's constant memory), then
// sent from there in pieces; the CSV is sent in pieces as the rows come. Memory holds a
// chunk, whatever the range. Nothing when the range holds no row the role may read.
// Building an XLSX holds a worker throughout: a few at once leave the workers to the pages.
inline constexpr std::size_t kRangeDownloadsPerRole = 2;
inline constexpr std::size_t kMostRangeDownloads = 3;

// A range download's slot, taken from the view's, given back when its answer is sent or
// cut short.
class DownloadSlot {
 public:
  DownloadSlot(SlotLimits& slots, std::string role) : slots_(slots), role_(std::move(role)) {}
  ~DownloadSlot() { slots_.give_back(role_); }
  DownloadSlot(const DownloadSlot&) = delete;
  DownloadSlot& operator=(const DownloadSlot&) = delete;

 private:
  SlotLimits& slots_;
  const std::string role_;
};

// The answer keeps slot until its last piece. The file is named after the picked site too;
// with many_sites and none picked, each row says its site in a last column SITE.
std::optional<ViewReply> range_download_reply(const std::shared_ptr<RoleLink>& link,
                                              const DownloadForm& form,
                                              std::shared_ptr<DownloadSlot> slot, bool many_sites);
