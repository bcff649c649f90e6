// Services: what the handlers reach, handed to the route table once by the application that
// owns them all. The application outlives every request, so handlers hold it by reference.
#pragma once

#include "controller/auth/lockout.h"
#include "controller/auth/password.h"
#include "controller/policy/rate_limits.h"
#include "model/page.h"
#include "model/page_index.h"
#include "model/sessions.h"
#include "model/site.h"
#include "model/uploads.h"
#include "service/mail.h"

namespace controller {

struct Services {
  const model::Site& site;
  model::PageStore& pages;
  model::PageIndex& index;
  model::Sessions& sessions;
  const model::UploadStore& uploads;
  service::Mailer& mailer;
  LoginLockout& lockout;
  PasswordChecks& passwords;
  RateLimits& limits;
};

}  // namespace controller
