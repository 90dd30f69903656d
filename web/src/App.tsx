import { MantineProvider } from '@mantine/core';
import { Notifications } from '@mantine/notifications';
import { QueryClientProvider } from '@tanstack/react-query';
import { useEffect } from 'react';
import { BrowserRouter, Navigate, Route, Routes, useNavigate } from 'react-router';
import { api } from './api';
import { RequireAuth, RequirePage, RootRedirect } from './auth/guards';
import { SessionProvider } from './auth/session';
import { PublicOfflineBanner } from './components/OfflineBanner';
import { AppShellLayout } from './layout/AppShellLayout';
import { AccessDeniedPage, NotFoundPage } from './pages/AccessDeniedPage';
import { AccountPage } from './pages/AccountPage';
import { ChangePasswordPage } from './pages/ChangePasswordPage';
import { DashboardHome } from './pages/DashboardHome';
import { ForgotPasswordPage } from './pages/ForgotPasswordPage';
import { LoginPage } from './pages/LoginPage';
import { PairPage } from './pages/PairPage';
import { RecoverPage } from './pages/RecoverPage';
import { RolesPage } from './pages/RolesPage';
import { SetupPage } from './pages/SetupPage';
import { UsersPage } from './pages/UsersPage';
import { frontDeskRoutes } from './features/frontdesk/routes';
import { queryClient } from './queryClient';
import { theme } from './theme';
import { USER_ADMIN_CODES } from './auth/access';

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
    <MantineProvider theme={theme}>
      <Notifications position="top-right" />
      <QueryClientProvider client={queryClient}>
        <SessionProvider>
          <BrowserRouter>
            <NavigatorBridge />
            <PublicOfflineBanner />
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
                <Route
                  path="users"
                  element={
                    <RequirePage page="page:access" anyOf={USER_ADMIN_CODES}>
                      <UsersPage />
                    </RequirePage>
                  }
                />
                <Route
                  path="roles"
                  element={
                    <RequirePage page="page:access" anyOf={USER_ADMIN_CODES}>
                      <RolesPage />
                    </RequirePage>
                  }
                />
                {frontDeskRoutes()}
                <Route path="account" element={<AccountPage />} />
                <Route path="access-denied" element={<AccessDeniedPage />} />
                <Route path="*" element={<NotFoundPage />} />
              </Route>
              <Route path="*" element={<NotFoundPage standalone />} />
            </Routes>
          </BrowserRouter>
        </SessionProvider>
      </QueryClientProvider>
    </MantineProvider>
  );
}
