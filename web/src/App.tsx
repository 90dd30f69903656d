import { MantineProvider } from '@mantine/core';
import { Notifications } from '@mantine/notifications';
import { QueryClientProvider } from '@tanstack/react-query';
import { Suspense, useEffect } from 'react';
import { BrowserRouter, Navigate, Route, Routes, useNavigate } from 'react-router';
import { api } from './api';
import { FullPageLoader, RequireAuth, RequirePage, RootRedirect } from './auth/guards';
import { SessionProvider } from './auth/session';
import { PublicOfflineBanner } from './components/OfflineBanner';
import { AccessDeniedPage, NotFoundPage } from './pages/AccessDeniedPage';
import { LoginPage } from './features/identity/LoginPage';
import { identityRoutes } from './features/identity/routes';
import { accountingRoutes } from './features/accounting/routes';
import { billingRoutes } from './features/billing/routes';
import { inventoryRoutes } from './features/inventory/routes';
import { guestsRoutes } from './features/guests/routes';
import { posRoutes } from './features/pos/routes';
import { devicesRoutes } from './features/devices/routes';
import { printingRoutes } from './features/printing/routes';
import { reservationsRoutes } from './features/reservations/routes';
import { roomsRoutes } from './features/rooms/routes';
import { settingsRoutes } from './features/settings/routes';
import { todayRoutes } from './features/today/routes';
import { queryClient } from './queryClient';
import { cssVariablesResolver, theme } from './theme';
import { lazyPage } from './lazyPage';

const AppShellLayout = lazyPage(() => import('./layout/AppShellLayout'), 'AppShellLayout');
const DashboardHome = lazyPage(() => import('./pages/DashboardHome'), 'DashboardHome');
const PairPage = lazyPage(() => import('./pages/PairPage'), 'PairPage');
const AccountPage = lazyPage(() => import('./features/identity/AccountPage'), 'AccountPage');
const ChangePasswordPage = lazyPage(() => import('./features/identity/ChangePasswordPage'), 'ChangePasswordPage');
const ForgotPasswordPage = lazyPage(() => import('./features/identity/ForgotPasswordPage'), 'ForgotPasswordPage');
const RecoverPage = lazyPage(() => import('./features/identity/RecoverPage'), 'RecoverPage');
const SetupPage = lazyPage(() => import('./features/identity/SetupPage'), 'SetupPage');

/** Lets the API client move the browser (to /login or /pair) through the router. */
function NavigatorBridge() {
  const navigate = useNavigate();
  useEffect(() => {
    api.navigate = (path) => navigate(path, { replace: true });
  }, [navigate]);
  return null;
}

export function App() {
  return (
    <MantineProvider theme={theme} cssVariablesResolver={cssVariablesResolver}>
      <Notifications position="top-right" />
      <QueryClientProvider client={queryClient}>
        <SessionProvider>
          <BrowserRouter>
            <NavigatorBridge />
            <PublicOfflineBanner />
            <Suspense fallback={<FullPageLoader />}>
            <Routes>
              <Route path="/" element={<RootRedirect />} />
              <Route path="/setup" element={<SetupPage />} />
              <Route path="/login" element={<LoginPage />} />
              <Route path="/forgot-password" element={<ForgotPasswordPage />} />
              <Route path="/recover" element={<RecoverPage />} />
              <Route path="/pair" element={<PairPage />} />
              <Route
                path="/change-password"
                element={
                  <RequireAuth allowForced>
                    <ChangePasswordPage />
                  </RequireAuth>
                }
              />
              <Route path="/access-denied" element={<Navigate to="/dashboard/access-denied" replace />} />
              <Route
                path="/dashboard"
                element={
                  <RequireAuth>
                    <AppShellLayout />
                  </RequireAuth>
                }
              >
                <Route index element={<RootRedirect />} />
                <Route
                  path="home"
                  element={
                    <RequirePage page="page:dashboard">
                      <DashboardHome />
                    </RequirePage>
                  }
                />
                {todayRoutes()}
                {identityRoutes()}
                {roomsRoutes()}
                {reservationsRoutes()}
                {guestsRoutes()}
                {billingRoutes()}
                {posRoutes()}
                {printingRoutes()}
                {devicesRoutes()}
                {inventoryRoutes()}
                {accountingRoutes()}
                {settingsRoutes()}
                <Route path="account" element={<AccountPage />} />
                <Route path="access-denied" element={<AccessDeniedPage />} />
                <Route path="*" element={<NotFoundPage />} />
              </Route>
              <Route path="*" element={<NotFoundPage standalone />} />
            </Routes>
            </Suspense>
          </BrowserRouter>
        </SessionProvider>
      </QueryClientProvider>
    </MantineProvider>
  );
}
