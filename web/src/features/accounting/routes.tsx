// The accounts' screens under /dashboard (see the rooms routes for why a function).

import { Route } from 'react-router';
import { guard, Redirect } from '../../auth/guards';
import { lazyPage } from '../../lazyPage';
import { G, useStoresCan } from '../inventory/shared';

const CashbookPage = lazyPage(() => import('./CashbookPages'), 'CashbookPage');
const CashCategoriesPage = lazyPage(() => import('./CashbookPages'), 'CashCategoriesPage');
const SupplierBillsPage = lazyPage(() => import('./SupplierBillsPages'), 'SupplierBillsPage');
const SupplierBillPage = lazyPage(() => import('./SupplierBillsPages'), 'SupplierBillPage');

/** The accounts' first screen: the cashbook, or the supplier bills for those who only pay suppliers. */
function AccountsHome() {
  const can = useStoresCan();
  return <Redirect to={can.cashbook || !can.purchasing ? '/dashboard/accounting/cashbook' : '/dashboard/accounting/supplier-bills'} />;
}

const P = 'page:accounting';

export function accountingRoutes() {
  return [
    <Route key="acc" path="accounting" element={guard(P, undefined, <AccountsHome />)} />,
    <Route key="acc-cb" path="accounting/cashbook" element={guard(P, G.cashbook, <CashbookPage />)} />,
    <Route key="acc-cat" path="accounting/categories" element={guard(P, G.cashbook, <CashCategoriesPage />)} />,
    <Route key="acc-bills" path="accounting/supplier-bills" element={guard(P, G.purchasing, <SupplierBillsPage />)} />,
    <Route key="acc-bill" path="accounting/supplier-bills/:id" element={guard(P, G.purchasing, <SupplierBillPage />)} />,
  ];
}
