#pragma once
// Route registration, one function per area of the API; each area lives in
// its own file under api/.
#include "http/router.hpp"

namespace zu::service::api {

void AddSigninRoutes(http::RouteTable& routes);   // lookup, device, SRP, verify, second factor, signout
void AddAccountRoutes(http::RouteTable& routes);  // keysets
void AddUpdateRoutes(http::RouteTable& routes);   // the update check

}  // namespace zu::service::api
