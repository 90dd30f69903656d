// What the guest screens read; every guest list sits under the key "guests".

import { useQuery } from '@tanstack/react-query';
import { guests } from './api';

export function useGuestPage(search: string, page: number, pageSize: number) {
  return useQuery({
    queryKey: ['guests', search, page],
    queryFn: () => guests.list({ search, limit: pageSize, offset: (page - 1) * pageSize }),
    placeholderData: (prev) => prev,
  });
}

/** A few guests matching a name typed into a picker, once two letters are typed. */
export function useGuestPick(search: string) {
  return useQuery({ queryKey: ['guests', 'pick', search], queryFn: () => guests.list({ search, limit: 8 }), enabled: search.length >= 2 });
}

export function useGuestPhotos(id: string) {
  return useQuery({
    queryKey: ['guest-photos', id],
    queryFn: () => guests.photoUrls(id),
    // While a link is out, look for the photos the guest sends.
    refetchInterval: (q) => (q.state.data?.back_url ? false : 5000),
  });
}
