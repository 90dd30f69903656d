// The stores' screens under /dashboard (see the rooms routes for why a function).

import { Route } from 'react-router';
import { guard, Redirect } from '../../auth/guards';
import { lazyPage } from '../../lazyPage';
import { G, useStoresCan } from './shared';

const ItemsPage = lazyPage(() => import('./ItemsPages'), 'ItemsPage');
const ItemDetailPage = lazyPage(() => import('./ItemsPages'), 'ItemDetailPage');
const LocationsPage = lazyPage(() => import('./LocationsPages'), 'LocationsPage');
const DepartmentPage = lazyPage(() => import('./LocationsPages'), 'DepartmentPage');
const PurchaseOrdersPage = lazyPage(() => import('./PurchasingPages'), 'PurchaseOrdersPage');
const NewOrderPage = lazyPage(() => import('./PurchasingPages'), 'NewOrderPage');
const OrderDetailPage = lazyPage(() => import('./PurchasingPages'), 'OrderDetailPage');
const RequisitionsPage = lazyPage(() => import('./StockControlPages'), 'RequisitionsPage');
const NewRequisitionPage = lazyPage(() => import('./StockControlPages'), 'NewRequisitionPage');
const RequisitionDetailPage = lazyPage(() => import('./StockControlPages'), 'RequisitionDetailPage');
const AdjustmentsPage = lazyPage(() => import('./StockControlPages'), 'AdjustmentsPage');
const ReplenishmentPage = lazyPage(() => import('./StockControlPages'), 'ReplenishmentPage');
const SuppliersPage = lazyPage(() => import('./CatalogPages'), 'SuppliersPage');
const CategoriesPage = lazyPage(() => import('./CatalogPages'), 'CategoriesPage');
const RecipesPage = lazyPage(() => import('./CatalogPages'), 'RecipesPage');
const RecipeFormPage = lazyPage(() => import('./CatalogPages'), 'RecipeFormPage');

/** The stores' first screen: the item list, or a department member's own locations. */
function StoresHome() {
  const can = useStoresCan();
  return <Redirect to={can.readItems ? '/dashboard/inventory/items' : '/dashboard/inventory/departments'} />;
}

const P = 'page:inventory';

export function inventoryRoutes() {
  return [
    <Route key="inv" path="inventory" element={guard(P, undefined, <StoresHome />)} />,
    <Route key="inv-items" path="inventory/items" element={guard(P, G.read, <ItemsPage />)} />,
    <Route key="inv-item" path="inventory/items/:id" element={guard(P, G.read, <ItemDetailPage />)} />,
    <Route key="inv-locs" path="inventory/departments" element={guard(P, G.locations, <LocationsPage />)} />,
    <Route key="inv-loc" path="inventory/departments/:locationId" element={guard(P, G.locations, <DepartmentPage />)} />,
    <Route key="inv-pos" path="inventory/purchase-orders" element={guard(P, G.purchasing, <PurchaseOrdersPage />)} />,
    <Route key="inv-po-new" path="inventory/purchase-orders/new" element={guard(P, G.purchasing, <NewOrderPage />)} />,
    <Route key="inv-po" path="inventory/purchase-orders/:id" element={guard(P, G.purchasing, <OrderDetailPage />)} />,
    <Route key="inv-reqs" path="inventory/requisitions" element={guard(P, G.requisitionsRead, <RequisitionsPage />)} />,
    <Route key="inv-req-new" path="inventory/requisitions/new" element={guard(P, G.requisitions, <NewRequisitionPage />)} />,
    <Route key="inv-req" path="inventory/requisitions/:id" element={guard(P, G.requisitionsRead, <RequisitionDetailPage />)} />,
    <Route key="inv-adj" path="inventory/adjustments" element={guard(P, G.adjust, <AdjustmentsPage />)} />,
    <Route key="inv-repl" path="inventory/replenishment" element={guard(P, G.manage, <ReplenishmentPage />)} />,
    <Route key="inv-sup" path="inventory/suppliers" element={guard(P, G.read, <SuppliersPage />)} />,
    <Route key="inv-cat" path="inventory/categories" element={guard(P, G.read, <CategoriesPage />)} />,
    <Route key="inv-recipes" path="inventory/recipes" element={guard(P, G.manage, <RecipesPage />)} />,
    <Route key="inv-recipe-new" path="inventory/recipes/new" element={guard(P, G.manage, <RecipeFormPage />)} />,
    <Route key="inv-recipe" path="inventory/recipes/:id" element={guard(P, G.manage, <RecipeFormPage />)} />,
  ];
}
