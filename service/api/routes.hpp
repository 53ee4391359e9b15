#pragma once
// Route registration, one function per area of the API; each area lives in
// its own file under api/.
#include "http/router.hpp"

namespace zu::service::api {

void AddSigninRoutes(http::RouteTable& routes);       // lookup, device, SRP, verify, second factor, signout
void AddAccountRoutes(http::RouteTable& routes);      // keysets
void AddUpdateRoutes(http::RouteTable& routes);       // the update check
void AddAccountInfoRoutes(http::RouteTable& routes);  // account information and overview
void AddVaultRoutes(http::RouteTable& routes);        // vaults and their access entries
void AddItemRoutes(http::RouteTable& routes);         // item overviews, items, item writes
void AddTemplateRoutes(http::RouteTable& routes);     // item categories
void AddPeopleRoutes(http::RouteTable& routes);       // users: one, the list, suspend, reactivate, delete, rename
void AddGroupRoutes(http::RouteTable& routes);        // groups and their memberships
void AddEventRoutes(http::RouteTable& routes);        // the activity log
void AddProvisionRoutes(http::RouteTable& routes);    // provisioning of new users
void AddFileRoutes(http::RouteTable& routes);         // documents' files: upload, download

}  // namespace zu::service::api
