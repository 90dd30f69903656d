// Money and stay arithmetic of the front desk.
//
// Stay times (check-in, check-out) travel as the hotel's wall clock: the form
// sends "YYYY-MM-DDTHH:MM" without a zone and the server keeps those digits,
// answering them as a UTC time. So they are read back from the UTC fields and
// never converted through the browser's zone, which would move a stay by the
// computer's offset (a day, near midnight, at UTC+5:30). Moments the server
// stamps itself (created, paid, checked in) are real instants and are shown in
// the computer's local time.

import type { RateRow, RoomType } from '../features/rooms/api';

/** Rounds to cents, halves away from zero, without the binary error of x*100 (1.005 → 1.01). */
export function roundMoney(x: number): number {
  if (!Number.isFinite(x)) return 0;
  const cents = Math.round(Number((Math.abs(x) * 100).toPrecision(15)));
  const r = cents / 100;
  return x < 0 ? -r : r;
}

/** Money as printed receipts show it: 1234567.891 → "1,234,567.89", -5 → "-5.00". */
export function money(x: number | null | undefined): string {
  const v = Number(x ?? 0);
  const cents = Math.round(Number((Math.abs(v) * 100).toPrecision(15)));
  const whole = Math.floor(cents / 100).toString().replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  const frac = String(cents % 100).padStart(2, '0');
  return `${v < 0 ? '-' : ''}${whole}.${frac}`;
}

export function lkr(x: number | null | undefined): string {
  return `LKR ${money(x)}`;
}

/** Reads a number typed by staff: blanks and grouping commas allowed; NaN when unreadable. */
export function parseAmount(text: string | number): number {
  if (typeof text === 'number') return text;
  const t = text.replace(/[,\s]/g, '');
  if (t === '') return NaN;
  return /^-?\d*(\.\d*)?$/.test(t) ? Number(t) : NaN;
}

export interface WallClock {
  date: string; // YYYY-MM-DD
  time: string; // HH:MM
}

const pad = (n: number) => String(n).padStart(2, '0');

/** The wall-clock digits of a stay time as the server answered it. */
export function wallClock(iso: string | null | undefined): WallClock {
  if (!iso) return { date: '', time: '' };
  const naive = /^(\d{4}-\d{2}-\d{2})(?:T(\d{2}:\d{2}))?$/.exec(iso);
  if (naive) return { date: naive[1]!, time: naive[2] ?? '00:00' };
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return { date: '', time: '' };
  return {
    date: `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`,
    time: `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}`,
  };
}

/** The text the API expects for a stay time. */
export function apiStayTime(w: WallClock): string {
  return `${w.date}T${w.time || '00:00'}`;
}

function wallMillis(w: WallClock): number {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(w.date);
  const t = /^(\d{2}):(\d{2})$/.exec(w.time || '00:00');
  if (!m || !t) return NaN;
  return Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(t[1]), Number(t[2]));
}

/** Nights the server charges: the stay in hours over 24, rounded up, at least 1; NaN when a time is missing. */
export function nights(checkIn: WallClock, checkOut: WallClock): number {
  const a = wallMillis(checkIn);
  const b = wallMillis(checkOut);
  if (Number.isNaN(a) || Number.isNaN(b)) return NaN;
  const hours = (b - a) / 3_600_000;
  return Math.max(1, Math.ceil(hours / 24));
}

/** True when check-out is after check-in (the server refuses anything else). */
export function stayInOrder(checkIn: WallClock, checkOut: WallClock): boolean {
  const a = wallMillis(checkIn);
  const b = wallMillis(checkOut);
  return !Number.isNaN(a) && !Number.isNaN(b) && b > a;
}

/** Today's date on this computer, the day the front desk lives in. */
export function localToday(now: Date = new Date()): string {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

export function localNow(now: Date = new Date()): WallClock {
  return { date: localToday(now), time: `${pad(now.getHours())}:${pad(now.getMinutes())}` };
}

export function addDays(date: string, days: number): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return date;
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + days));
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
}

function clock12(h: number, min: number): string {
  const ampm = h < 12 ? 'AM' : 'PM';
  const h12 = h % 12 === 0 ? 12 : h % 12;
  return `${pad(h12)}:${pad(min)} ${ampm}`;
}

/** A stay time as receipts print dates: "05/03/2024 02:00 PM". */
export function stayText(iso: string | null | undefined): string {
  const w = wallClock(iso);
  if (!w.date) return '';
  const [y, mo, d] = w.date.split('-');
  const [h, mi] = w.time.split(':').map(Number);
  return `${d}/${mo}/${y} ${clock12(h!, mi!)}`;
}

/** A moment stamped by the server, in this computer's local time. */
export function instantText(iso: string | null | undefined): string {
  if (!iso) return '';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return `${pad(d.getDate())}/${pad(d.getMonth() + 1)}/${d.getFullYear()} ${clock12(d.getHours(), d.getMinutes())}`;
}

/**
 * The nightly rate proposed for a room: the type's price for the occupancy on
 * the chosen board basis when its rate table is on and has an enabled row for
 * it; otherwise (or when that price is 0) the base rate.
 */
export function proposeRate(type: Pick<RoomType, 'base_rate' | 'advanced_rates_enabled' | 'rates'>, bookingType: string, occupancy: number): number {
  if (type.advanced_rates_enabled) {
    const row: RateRow | undefined = (type.rates ?? []).find((r) => r.enabled && r.booking_type === bookingType.trim().toUpperCase());
    if (row) {
      const price = occupancy <= 1 ? row.price_1 : occupancy === 2 ? row.price_2 : occupancy === 3 ? row.price_3 : row.price_4_plus;
      if (price > 0) return price;
    }
  }
  return type.base_rate;
}

export interface PricedRoom {
  room_rate: number;
}

/** A room's charge for the stay, as the server stores it. */
export function roomTotal(stayNights: number, rate: number): number {
  return roundMoney(Math.max(stayNights, 1) * roundMoney(rate));
}

/** The reservation total, the sum of its rooms' charges. */
export function stayTotal(stayNights: number, rooms: PricedRoom[]): number {
  return roundMoney(rooms.reduce((sum, r) => sum + roomTotal(stayNights, r.room_rate), 0));
}

/** A bill line's amount: quantity × price to the cent; a quantity of 0 or less counts as 1. */
export function lineAmount(quantity: number, unitPrice: number): number {
  const q = quantity > 0 ? quantity : 1;
  return roundMoney(q * roundMoney(unitPrice));
}
