// The restaurant screens under /dashboard (see the rooms routes for why a function).

import { Route } from 'react-router';
import { guard } from '../../auth/guards';
import { ROUTE_GROUPS } from '../../generated/route-guards';
import { lazyPage } from '../../lazyPage';

const TerminalPage = lazyPage(() => import('./TerminalPage'), 'TerminalPage');
const OrdersPage = lazyPage(() => import('./OrdersPage'), 'OrdersPage');
const OrderPage = lazyPage(() => import('./OrdersPage'), 'OrderPage');
const MenuPage = lazyPage(() => import('./MenuPage'), 'MenuPage');

const ORDERS_MANAGE = ROUTE_GROUPS['pos.orders.manage'].anyOf;
const ORDERS_READ = ROUTE_GROUPS['pos.orders.read'].anyOf;
const MENU_READ = ROUTE_GROUPS['pos.menu.read'].anyOf;

export function posRoutes() {
  return [
    <Route key="pos" path="pos" element={guard('page:pos', ORDERS_MANAGE, <TerminalPage />)} />,
    <Route key="pos-orders" path="pos/orders" element={guard('page:pos', ORDERS_READ, <OrdersPage />)} />,
    <Route key="pos-order" path="pos/orders/:id" element={guard('page:pos', ORDERS_READ, <OrderPage />)} />,
    <Route key="menu" path="menu" element={guard('page:menu', MENU_READ, <MenuPage />)} />,
  ];
}
