import { Center, Loader } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { Navigate, useLocation } from 'react-router';
import { setupStatusQuery } from '../features/identity/queries';
import { holdsAny, homePath } from './access';
import { useSession } from './session';

export function FullPageLoader() {
  return (
    <Center mih="60vh" role="status" aria-label="Loading">
      <Loader />
    </Center>
  );
}

/**
 * A route that only forwards to another path. It shows the loader, not an
 * empty page, because the router keeps the last rendered screen on view while
 * the next one's code is still loading.
 */
export function Redirect({ to }: { to: string }) {
  return (
    <>
      <FullPageLoader />
      <Navigate to={to} replace />
    </>
  );
}

/** Screens for signed-in staff; a password that must be changed comes first. */
export function RequireAuth({ children, allowForced = false }: { children: ReactNode; allowForced?: boolean }) {
  const { claims } = useSession();
  const location = useLocation();
  if (!claims) return <Navigate to="/login" replace state={{ from: location.pathname + location.search }} />;
  if (claims.password_change_required && !allowForced) return <Navigate to="/change-password" replace />;
  return <>{children}</>;
}

/** A page shown only to holders of its "page:" code (and, when given, one of the codes its data needs). */
export function RequirePage({ page, anyOf, children }: { page: string; anyOf?: readonly string[]; children: ReactNode }) {
  const { permissions } = useSession();
  if (!permissions.has(page) || (anyOf && !holdsAny(permissions, anyOf))) {
    return <Navigate to="/dashboard/access-denied" replace />;
  }
  return <>{children}</>;
}

/** A route's element behind its page and data permissions. */
export function guard(page: string, anyOf: readonly string[] | undefined, element: ReactNode) {
  return (
    <RequirePage page={page} anyOf={anyOf}>
      {element}
    </RequirePage>
  );
}

/** "/" and "/dashboard": the first page of a signed-in user, else setup or sign-in. */
export function RootRedirect() {
  const { claims, permissions } = useSession();
  const status = useQuery({ ...setupStatusQuery, enabled: !claims });
  if (claims) {
    if (claims.password_change_required) return <Navigate to="/change-password" replace />;
    return <Redirect to={homePath(permissions)} />;
  }
  if (status.isPending) return <FullPageLoader />;
  if (status.data && !status.data.setup_complete) return <Navigate to="/setup" replace />;
  return <Navigate to="/login" replace />;
}
