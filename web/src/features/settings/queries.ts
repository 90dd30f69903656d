// What the settings screen reads: the business settings ("settings") and the
// configured charges ("charges").

import { useQuery } from '@tanstack/react-query';
import { settings } from './api';

export function useBusinessSettings() {
  return useQuery({ queryKey: ['settings'], queryFn: settings.get });
}

export function useCharges() {
  return useQuery({ queryKey: ['charges'], queryFn: settings.charges });
}
