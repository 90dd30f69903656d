import { QueryClient } from '@tanstack/react-query';
import { api } from './api';
import { ApiError } from './api/client';

export const queryClient = new QueryClient({
  defaultOptions: {
    queries: {
      // An answer from the server (403, 404, ...) will not change by asking again.
      retry: (count, err) => !(err instanceof ApiError && err.kind === 'http' && err.status < 500) && count < 2,
      refetchOnWindowFocus: false,
      staleTime: 15_000,
    },
  },
});

// Reload every list on screen once the connection is back.
api.connection.onBack = () => void queryClient.invalidateQueries();
