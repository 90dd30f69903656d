/*
 * Maps two cashbook endpoints to the scheduler: a run for a given day or yesterday, and a refresh
 * of today. The runs happen inside answerErrors, which turns what they throw into the answer.
 */
#include "scheduler/handler.h"

#include <nlohmann/json.hpp>

#include "base/calendar.h"
#include "middleware/answer.h"

namespace tovrel::scheduler {

using middleware::answerErrors;

void Handler::RegisterRoutes(const http::RouteGroup& g) {
  g.POST("/scheduler/trigger-daily", [s = s_](http::Context& c) {
    std::string day = c.req.query("date");
    // Checked first, so a malformed day answers 400 without starting a run.
    if (!day.empty() && !parseCalendarDay(day)) return c.res.error(400, "invalid date format, use YYYY-MM-DD");
    answerErrors(c, {.internal = "daily cashbook job failed"}, [&] {
      // Done inside answerErrors because working out the hotel's day can throw.
      if (day.empty()) day = s->Yesterday();
      s->RunDailyJob(day);
      c.res.json(200, {{"message", "daily cashbook job completed"}, {"date", day}});
    });
  });
  g.POST("/scheduler/refresh-now", [s = s_](http::Context& c) {
    answerErrors(c, {.internal = "cashbook refresh failed"}, [&] {
      s->RefreshToday();
      c.res.json(200, {{"message", "cashbook refreshed"}});
    });
  });
}

http::ModuleRoutes Routes(std::shared_ptr<Scheduler> s) {
  auto h = std::make_shared<Handler>(std::move(s));
  return http::ModuleRoutes{"scheduler"}.on("cashbook", [h](const http::RouteGroup& g) { h->RegisterRoutes(g); });
}

}  // namespace tovrel::scheduler
