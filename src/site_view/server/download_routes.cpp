#include "site_view/server/download_routes.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "common/date_time_text.h"
#include "common/whole_file.h"
#include "history/export_records.h"
#include "history/site_export.h"
#include "history/xlsx_export.h"
#include "site_view/downloads_page.h"
#include "site_view/server/picked_day.h"

ViewReply DownloadRoutes::day_workbook(const ViewRequest& request) {
  return context_.with_session(request, [&](const SignedIn& who) {
    const auto date = picked_day(request);
    if (!date) return no_such_day(context_.viewer_of(who));
    std::string folder_name =
        (std::filesystem::temp_directory_path() / "meridal-site-view-XXXXXX").string();
    if (!mkdtemp(folder_name.data()))
      throw std::runtime_error("no temporary folder for the download");
    const std::filesystem::path folder = folder_name;
    std::string workbook;
    std::size_t written = 0;
    try {
      written = who.link->use([&](PgConnection& site) {
        return export_site_records(site, *date, folder.string(), *date);
      });
      if (written > 0) workbook = read_whole_file(export_file(folder.string(), *date));
    } catch (...) {
      std::filesystem::remove_all(folder);
      throw;
    }
    std::filesystem::remove_all(folder);
    if (written == 0)
      return ViewReply::html(
          404, message_page(context_.viewer_of(who), "No data Found", "No records that day."));
    const std::string name = std::filesystem::path(export_path(*date)).filename().string();
    return ViewReply{200,
                     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                     std::move(workbook),
                     {{"Content-Disposition", "attachment; filename=\"" + name + "\""}}};
  });
}

ViewReply DownloadRoutes::range_page(const ViewRequest& request) {
  return context_.with_session(request, [&](const SignedIn& who) {
    return ViewReply::html(200, downloads_page(context_.viewer_of(who),
                                               read_download_form({}, today_text()).asked, ""));
  });
}

ViewReply DownloadRoutes::range(const ViewRequest& request) {
  return context_.with_session(request, [&](const SignedIn& who) {
    const Viewer viewer = context_.viewer_of(who);
    const DownloadForm form = read_download_form(request.query, today_text());
    if (!form.range) return ViewReply::html(400, downloads_page(viewer, form.asked, form.problem));
    if (!range_downloads_.take(who.role))
      return ViewReply::html(
          503, downloads_page(viewer, form.asked,
                              "Other downloads are being made now. Try again in a minute."));
    auto reply = range_download_reply(who.link, form,
                                      std::make_shared<DownloadSlot>(range_downloads_, who.role),
                                      many_sites(who.sites));
    if (!reply)
      return ViewReply::html(
          404,
          downloads_page(viewer, form.asked,
                         "No records from " + form.range->first() + " to " + form.range->last() +
                             (form.asked.door.empty() ? "" : " at " + form.asked.door) +
                             (form.asked.site.empty() ? "" : " of " + form.asked.site) +
                             " that your role may read."));
    return std::move(*reply);
  });
}
