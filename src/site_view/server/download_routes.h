#pragma once
#include "site_view/server/range_download.h"
#include "site_view/server/route_context.h"
#include "site_view/server/view_request.h"
#include "site_view/slot_limits.h"

// The downloads: a day's XLSX, the page to download a range, and the range's download.

class DownloadRoutes {
 public:
  explicit DownloadRoutes(RouteContext& context) : context_(context) {}

  ViewReply day_workbook(const ViewRequest& request);
  ViewReply range_page(const ViewRequest& request);
  ViewReply range(const ViewRequest& request);

 private:
  RouteContext& context_;
  SlotLimits range_downloads_{kRangeDownloadsPerRole, kMostRangeDownloads};
};
