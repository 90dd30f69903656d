#include "app/modules.h"

#include "app/bridges/pos_bridge.h"
#include "app/bridges/stay_bridge.h"
#include "app/bridges/unbilled_orders.h"
#include "auth/handler.h"
#include "auth/service.h"
#include "billing/handler.h"
#include "billing/service.h"
#include "cashbook/handler.h"
#include "cashbook/service.h"
#include "config/settings.h"
#include "db/hotel_zone.h"
#include "devices/handler.h"
#include "devices/service.h"
#include "inventory/handler.h"
#include "inventory/purchasing_handler.h"
#include "inventory/service.h"
#include "inventory/stock_control_handler.h"
#include "pos/handler.h"
#include "pos/menu_service.h"
#include "pos/order_service.h"
#include "printing/handler.h"
#include "printing/service.h"
#include "public/handler.h"
#include "qz/handler.h"
#include "reservations/guest_handler.h"
#include "reservations/handler.h"
#include "reservations/service.h"
#include "rooms/handler.h"
#include "scheduler/handler.h"
#include "scheduler/scheduler.h"
#include "security/token_manager.h"
#include "settings/handler.h"
#include "settings/service.h"
#include "setup/handler.h"

namespace tovrel::app {

Modules buildModules(const ModuleDeps& d) {
  const Options& opts = *d.opts;
  Modules m;

  // Identity and access.
  m.identity = std::make_shared<auth::Service>(
      d.pool,
      [tokens = d.tokens](uint64_t uid, const std::string& email, bool pcr, const std::vector<std::string>& perms) {
        return tokens->Generate(uid, email, pcr, perms);
      },
      d.refreshTtl);
  m.routes.push_back(auth::Routes(m.identity));

  // The stores' controls: requisitions between locations, adjustment tickets
  // and replenishment suggestions. The staff messages stay unwired until the
  // notification hub exists.
  auto stockControl = std::make_shared<inventory::StockControlService>(d.pool);
  stockControl->hotelName = config::get("HOTEL_NAME");
  if (stockControl->hotelName.empty()) stockControl->hotelName = "Our Hotel";
  m.routes.push_back(inventory::StockControlRoutes(stockControl));

  // The cashbook and its daily automatic postings. The refresh hook goes to
  // every service whose changes move today's takings or costs.
  auto cashbook = std::make_shared<cashbook::Service>(d.pool);
  scheduler::Settings schedule;
  if (d.zone) schedule.zone = d.zone;
  schedule.requestedZone = config::get("SCHEDULER_TZ");
  m.scheduler = scheduler::Scheduler::New(
      d.pool, cashbook, [identity = m.identity] { return identity->DeleteExpiredRefreshTokens(); }, d.background,
      schedule);
  m.refreshCashbook = m.scheduler->refreshHook();

  // Inventory: every location code is also a permission that confines
  // department staff to their locations.
  m.inventory = std::make_shared<inventory::Service>(d.pool);
  m.inventory->permCreator = [identity = m.identity](const std::string& code) {
    identity->CreateLocationPermission(code);
  };
  m.inventory->refreshCashbook = m.refreshCashbook;  // recipe consumption moves today's costs
  m.routes.push_back(inventory::Routes(m.inventory));

  // Purchasing and what the hotel owes its suppliers. The staff messages of a
  // new order and the live list of unpaid bills stay unwired until the
  // notification hub exists.
  const std::string zoneName = d.zone ? d.zone->name() : "UTC";
  m.payables = std::make_shared<inventory::APService>(d.pool, zoneName);
  auto purchasing = std::make_shared<inventory::PurchasingService>(d.pool, m.payables, zoneName);
  purchasing->refreshCashbook = m.refreshCashbook;  // receipts move today's purchases
  purchasing->hotelName = config::get("HOTEL_NAME");
  if (purchasing->hotelName.empty()) purchasing->hotelName = "Our Hotel";
  m.routes.push_back(inventory::PurchasingRoutes(purchasing, m.payables));

  // Guests and their identity-card photos, with the public upload page.
  auto guests = std::make_shared<reservations::GuestService>(d.pool, d.publicBaseUrl);
  m.routes.push_back(
      publicupload::Routes(std::make_shared<publicupload::Handler>(guests, d.photos, d.uploadsDir)));

  // Rooms; billing with the restaurant's unbilled orders; reservations with the
  // billing bridges of the stay.
  m.routes.push_back(rooms::Routes(std::make_shared<rooms::Service>(d.pool, d.zone)));
  auto bills = std::make_shared<billing::Service>(d.pool, d.zone);
  bills->unbilledOrders = unbilledPosOrders;
  bills->refreshCashbook = m.refreshCashbook;
  auto stays = std::make_shared<reservations::Service>(d.pool, d.zone);
  wireBillingBridges(*stays, bills);
  m.routes.push_back(reservations::Routes(std::make_shared<reservations::GuestHandler>(guests, d.photos), stays));
  m.routes.push_back(billing::Routes(bills));

  // The restaurant: its menu (whether a dish can be made is read from the
  // stock) and its orders, which draw stock, charge rooms and move takings.
  auto menu = std::make_shared<pos::MenuService>(d.pool);
  auto orders = std::make_shared<pos::OrderService>(d.pool, menu);
  orders->consumeRecipe = [inventory = m.inventory](db::Conn& c, const inventory::ConsumeRecipeRequest& in) {
    inventory->consumeRecipe(c, in);
  };
  wirePosBridges(*orders, bills, stays);
  orders->refreshCashbook = m.refreshCashbook;
  m.routes.push_back(pos::Routes(menu, orders));

  m.routes.push_back(cashbook::Routes(cashbook));
  m.routes.push_back(scheduler::Routes(m.scheduler));

  // Business settings.
  auto businessSettings = std::make_shared<settings::Service>(d.pool, d.uploads, d.zone);
  m.routes.push_back(settings::Routes(businessSettings));

  // Paired devices: the LAN device gate and print agents authenticate with
  // them. Revoking one closes its LAN connections (the launcher's hook) and
  // disconnects its print agent.
  m.devices = std::make_shared<devices::Service>(d.pool);
  m.routes.push_back(devices::Routes(std::make_shared<const devices::Handler>(m.devices)));

  // The print queue; printers the server reaches itself only where the launcher
  // allows it. Browser printing's request signing exists only when configured.
  auto printer = std::make_shared<printing::Service>(
      d.pool, printing::ServiceOptions{.direct = opts.DirectPrinting, .delivery = d.printing});
  printer->authenticate = [devices = m.devices](const std::string& token, const std::string& clientIp) {
    return devices->AuthenticateID(token, clientIp);
  };
  // Weak: the print service already holds the devices service.
  m.devices->onRevoke = [closeConnections = opts.OnDeviceRevoked,
                         printer = std::weak_ptr<printing::Service>(printer)](const std::string& id) {
    if (closeConnections) closeConnections(id);
    if (auto p = printer.lock()) p->DisconnectAgent(id);
  };
  m.routes.push_back(printing::Routes(printer));
  if (auto qz = qz::RoutesFromSettings()) m.routes.push_back(std::move(*qz));

  // First-run setup, only when the caller can tell requests made on this
  // computer. It saves the hotel name as the business name of the settings.
  if (opts.Local) {
    setup::SaveHotelNameFn saveHotelName = [businessSettings](const std::string& name) {
      settings::UpdateSettingsInput in;
      in.business_name = name;
      businessSettings->Update(in);
    };
    auto setupService = std::make_shared<setup::Service>(m.identity, std::move(saveHotelName), opts.BackupKey);
    m.routes.push_back(setup::Routes(std::make_shared<const setup::Handler>(setupService, opts.ClientMode)));
  }

  // The launcher's own administration routes come last in their group.
  if (opts.AdminRoutes) {
    auto add = opts.AdminRoutes;
    m.routes.push_back(http::ModuleRoutes{"desktop"}.on("settings.manage", [add](const http::RouteGroup& g) {
      http::RouteGroup group = g;  // the launcher's hook takes a group it may extend
      add(group);
    }));
  }
  return m;
}

}  // namespace tovrel::app
