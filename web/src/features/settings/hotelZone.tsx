// The hotel's time zone, from the business settings. Every time the client shows
// or takes and every "today" is on the hotel's clocks, whatever the browser's
// zone; the pages under the gate read the zone with useHotelZone.

import { createContext, useContext, type ReactNode } from 'react';
import { ListState } from '../../components/QueryState';
import { usableZone } from '../../lib/stay';
import { useBusinessSettings } from './queries';

const HotelZone = createContext('UTC');

/** Shows its pages once the hotel's zone is known (a failure offers to try again). */
export function HotelZoneGate({ children }: { children: ReactNode }) {
  const settings = useBusinessSettings();
  return (
    <ListState query={settings} empty={false} emptyText="">
      <HotelZone.Provider value={usableZone(settings.data?.time_zone)}>{children}</HotelZone.Provider>
    </ListState>
  );
}

export function useHotelZone(): string {
  return useContext(HotelZone);
}
