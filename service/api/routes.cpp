/*
 * Builds the one route table the service uses by letting each API area add its own routes to it in
 * turn, then returns the filled table.
 */
#include "api/routes.hpp"

namespace zu::service::http {

RouteTable BuildRoutes() {
  RouteTable routes;
  api::AddSigninRoutes(routes);
  api::AddAccountRoutes(routes);
  api::AddUpdateRoutes(routes);
  api::AddAccountInfoRoutes(routes);
  api::AddVaultRoutes(routes);
  api::AddItemRoutes(routes);
  api::AddTemplateRoutes(routes);
  api::AddPeopleRoutes(routes);
  api::AddGroupRoutes(routes);
  api::AddEventRoutes(routes);
  api::AddProvisionRoutes(routes);
  api::AddFileRoutes(routes);
  return routes;
}

}  // namespace zu::service::http
