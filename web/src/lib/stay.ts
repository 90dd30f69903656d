// Money and stay arithmetic of the front desk.
//
// Times are the hotel's: every time shown, every time typed and every "today" is
// read on the clocks of the hotel's time zone (the server's "time_zone"
// setting), never the browser's, which may be another (a laptop set elsewhere,
// a browser whose zone is wrong). The form sends a stay time as the hotel's wall
// clock, "YYYY-MM-DDTHH:MM" without a zone, and the server places it in the
// hotel's zone; the server answers true instants, shown here in that zone.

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

const readers = new Map<string, Intl.DateTimeFormat>();

/** A zone the browser can read clocks in: the one given, or UTC when it knows no such zone. */
export function usableZone(zone: string | null | undefined): string {
  if (!zone) return 'UTC';
  try {
    new Intl.DateTimeFormat('en-GB', { timeZone: zone });
    return zone;
  } catch {
    return 'UTC';
  }
}

/** Reads instants on the clocks of a zone. */
function reader(zone: string): Intl.DateTimeFormat {
  let f = readers.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat('en-GB', {
      timeZone: usableZone(zone),
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      hourCycle: 'h23',
    });
    readers.set(zone, f);
  }
  return f;
}

/** The wall clock of the zone at an instant. */
function wallAt(d: Date, zone: string): WallClock {
  const part: Record<string, string> = {};
  for (const p of reader(zone).formatToParts(d)) part[p.type] = p.value;
  return { date: `${part.year}-${part.month}-${part.day}`, time: `${part.hour}:${part.minute}` };
}

/**
 * A time as the hotel's wall clock: an instant the server answered, read in the
 * hotel's zone; a time without a zone ("2024-03-05T14:00", as the form sends
 * it) is one already.
 */
export function wallClock(iso: string | null | undefined, zone: string): WallClock {
  if (!iso) return { date: '', time: '' };
  const naive = /^(\d{4}-\d{2}-\d{2})(?:T(\d{2}:\d{2}))?$/.exec(iso);
  if (naive) return { date: naive[1]!, time: naive[2] ?? '00:00' };
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return { date: '', time: '' };
  return wallAt(d, zone);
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

/**
 * Why the charged nights differ from the nights on the calendar, said before
 * saving: every started 24 hours counts, so a 09:30 arrival leaving at noon the
 * next day pays for 2 nights. Null when the two agree or a time is missing.
 */
export function nightsNote(checkIn: WallClock, checkOut: WallClock): string | null {
  const a = wallMillis(checkIn);
  const b = wallMillis(checkOut);
  if (Number.isNaN(a) || Number.isNaN(b) || b <= a) return null;
  const charged = nights(checkIn, checkOut);
  const days = Math.round((wallMillis({ date: checkOut.date, time: '00:00' }) - wallMillis({ date: checkIn.date, time: '00:00' })) / 86_400_000);
  if (charged === Math.max(1, days)) return null;
  const minutes = Math.round((b - a) / 60_000);
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  const span = m === 0 ? `${h} h` : `${h} h ${m} min`;
  return `Charged as ${charged} night${charged === 1 ? '' : 's'}: the stay lasts ${span}, and every started 24 hours counts as a night.`;
}

/** True when check-out is after check-in (the server refuses anything else). */
export function stayInOrder(checkIn: WallClock, checkOut: WallClock): boolean {
  const a = wallMillis(checkIn);
  const b = wallMillis(checkOut);
  return !Number.isNaN(a) && !Number.isNaN(b) && b > a;
}

/** The hotel's clock now. */
export function hotelNow(zone: string, now: Date = new Date()): WallClock {
  return wallAt(now, zone);
}

/** Today's date in the hotel, the day the front desk lives in. */
export function hotelToday(zone: string, now: Date = new Date()): string {
  return hotelNow(zone, now).date;
}

/** A date as lists and inputs show it: "2024-03-05" → "05/03/2024". */
export function dayText(iso: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso);
  return m ? `${m[3]}/${m[2]}/${m[1]}` : '';
}

/** A date typed as dd/mm/yyyy (d/m/yyyy, dots or dashes too) as "YYYY-MM-DD"; null when it names no day. */
export function readDayText(text: string): string | null {
  const m = /^\s*(\d{1,2})[/.-](\d{1,2})[/.-](\d{4})\s*$/.exec(text);
  if (!m) return null;
  const [d, mo, y] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const at = new Date(Date.UTC(y, mo - 1, d));
  if (at.getUTCFullYear() !== y || at.getUTCMonth() !== mo - 1 || at.getUTCDate() !== d) return null;
  return `${y}-${pad(mo)}-${pad(d)}`;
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

/** A time on the hotel's clocks as receipts print dates: "05/03/2024 02:00 PM". */
export function stayText(iso: string | null | undefined, zone: string): string {
  const w = wallClock(iso, zone);
  if (!w.date) return '';
  const [h, mi] = w.time.split(':').map(Number);
  return `${dayText(w.date)} ${clock12(h!, mi!)}`;
}

/** A moment stamped by the server (created, paid, expires), on the hotel's clocks. */
export const instantText = stayText;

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
