#include "api/routes.hpp"

namespace zu::service::http {

RouteTable BuildRoutes() {
  RouteTable routes;
  api::AddSigninRoutes(routes);
  api::AddAccountRoutes(routes);
  api::AddUpdateRoutes(routes);
  return routes;
}

}  // namespace zu::service::http
