// What the billing screens read, under the keys a change refreshes: "bills",
// "unified" and "bill".

import { useQuery } from '@tanstack/react-query';
import { billing } from './api';

export function useUnifiedPage(
  filter: { paymentStatus: string; customerType: string; from: string; to: string },
  page: number,
  pageSize: number,
) {
  const { paymentStatus, customerType, from, to } = filter;
  return useQuery({
    queryKey: ['unified', paymentStatus, customerType, from, to, page],
    queryFn: () => billing.unified({ payment_status: paymentStatus, customer_type: customerType, date_from: from, date_to: to, limit: pageSize, offset: (page - 1) * pageSize }),
    placeholderData: (prev) => prev,
  });
}

/** One page of bills, asking for one row more than a page to learn whether another follows. */
export function useBillPage(filter: { status: string; source: string }, page: number, pageSize: number) {
  const { status, source } = filter;
  return useQuery({
    queryKey: ['bills', status, source, page],
    queryFn: () => billing.bills({ status, source, limit: pageSize + 1, offset: (page - 1) * pageSize }),
    placeholderData: (prev) => prev,
  });
}

export function useBill(id: string) {
  return useQuery({ queryKey: ['bill', id], queryFn: () => billing.bill(id) });
}

export function useReservationBill(reservationId: string) {
  return useQuery({ queryKey: ['bill', 'reservation', reservationId], queryFn: () => billing.byReservation(reservationId) });
}
