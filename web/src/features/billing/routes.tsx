// The billing screens under /dashboard (see the rooms routes for why a function).

import { Route } from 'react-router';
import { guard, Redirect } from '../../auth/guards';
import { ROUTE_GROUPS } from '../../generated/route-guards';
import { lazyPage } from '../../lazyPage';

const BillListPage = lazyPage(() => import('./BillingPages'), 'BillListPage');
const BillPage = lazyPage(() => import('./BillingPages'), 'BillPage');
const ReservationBillPage = lazyPage(() => import('./BillingPages'), 'ReservationBillPage');
const UnifiedBillingPage = lazyPage(() => import('./BillingPages'), 'UnifiedBillingPage');

const BILL_READ = ROUTE_GROUPS['billing.read'].anyOf;

export function billingRoutes() {
  return [
    <Route key="billing" path="billing" element={<Redirect to="/dashboard/billing/all" />} />,
    <Route key="billing-all" path="billing/all" element={guard('page:billing', BILL_READ, <UnifiedBillingPage />)} />,
    <Route key="billing-bills" path="billing/bills" element={guard('page:billing', BILL_READ, <BillListPage />)} />,
    <Route key="billing-bill" path="billing/bills/:id" element={guard('page:billing', BILL_READ, <BillPage />)} />,
    <Route key="billing-res" path="billing/reservation/:reservationId" element={guard('page:billing', BILL_READ, <ReservationBillPage />)} />,
  ];
}
