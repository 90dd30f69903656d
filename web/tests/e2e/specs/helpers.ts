import { expect, type APIRequestContext, type Page } from '@playwright/test';

export const ADMIN = {
  hotel: 'Lagoon View Hotel',
  name: 'Owner Admin',
  email: 'owner@lagoon.test',
  password: 'owner-pass-1',
};

export async function signIn(page: Page, email: string, password: string): Promise<void> {
  await page.goto('/login');
  await page.getByLabel('E-mail').fill(email);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
}

export async function signOut(page: Page): Promise<void> {
  await page.getByTestId('user-menu').click();
  await page.getByRole('menuitem', { name: 'Log out' }).click();
  await expect(page).toHaveURL(/\/login$/);
}

interface Envelope<T> {
  success: boolean;
  message: string;
  data: T;
  errors: string[] | null;
}

/** Calls the API as the administrator, for preparing what a test needs without clicking through it. */
export async function adminApi(request: APIRequestContext) {
  const login = await request.post('/api/v1/auth/login', { data: { email: ADMIN.email, password: ADMIN.password } });
  expect(login.status()).toBe(200);
  const token = ((await login.json()) as Envelope<{ access_token: string }>).data.access_token;
  const headers = { Authorization: `Bearer ${token}` };
  return {
    async get<T>(path: string): Promise<T> {
      const res = await request.get(`/api/v1${path}`, { headers });
      const body = (await res.json()) as Envelope<T>;
      expect(res.ok(), body.message).toBe(true);
      return body.data;
    },
    async post<T>(path: string, data: unknown): Promise<T> {
      const res = await request.post(`/api/v1${path}`, { data, headers });
      const body = (await res.json()) as Envelope<T>;
      expect(res.ok(), body.message).toBe(true);
      return body.data;
    },
  };
}

/** Sets the first password of a freshly onboarded user on the forced change screen. */
export async function chooseFirstPassword(page: Page, temp: string, password: string): Promise<void> {
  await expect(page).toHaveURL(/\/change-password$/);
  await page.getByLabel('Current password').fill(temp);
  await page.getByLabel('New password', { exact: true }).fill(password);
  await page.getByLabel('Repeat new password').fill(password);
  await page.getByRole('button', { name: 'Save and continue' }).click();
}

/** The hotel's time zone, in which the program under test runs (set by run.mjs). */
export const HOTEL_ZONE = process.env.TOVREL_E2E_HOTEL_ZONE ?? 'Asia/Colombo';

function hotelParts(at: Date): Record<string, string> {
  const f = new Intl.DateTimeFormat('en-GB', {
    timeZone: HOTEL_ZONE,
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  });
  return Object.fromEntries(f.formatToParts(at).map((p) => [p.type, p.value]));
}

/** The hotel's calendar day n days from today, as YYYY-MM-DD. */
export function hotelDay(n: number): string {
  const p = hotelParts(new Date());
  return new Date(Date.UTC(Number(p.year), Number(p.month) - 1, Number(p.day) + n)).toISOString().slice(0, 10);
}

/** An instant the server answered, on the hotel's clocks: "YYYY-MM-DDTHH:MM". */
export function hotelWall(iso: string): string {
  const p = hotelParts(new Date(iso));
  return `${p.year}-${p.month}-${p.day}T${p.hour}:${p.minute}`;
}

/** A day as the client shows and takes it: "2024-03-05" → "05/03/2024". */
export const dmy = (iso: string) => iso.split('-').reverse().join('/');

/** The API as a given member of staff (the administrator unless told), with the envelope unwrapped by ok(). */
export async function api(request: APIRequestContext, email = ADMIN.email, password = ADMIN.password) {
  const login = await request.post('/api/v1/auth/login', { data: { email, password } });
  expect(login.status()).toBe(200);
  const token = ((await login.json()) as Envelope<{ access_token: string }>).data.access_token;
  const headers = { Authorization: `Bearer ${token}` };
  const call = async <T>(method: string, path: string, data?: unknown): Promise<{ status: number; body: Envelope<T> }> => {
    const res = await request.fetch(`/api/v1${path}`, { method, data, headers });
    return { status: res.status(), body: (await res.json()) as Envelope<T> };
  };
  const ok = async <T>(method: string, path: string, data?: unknown): Promise<T> => {
    const r = await call<T>(method, path, data);
    expect(r.status, r.body.message).toBeLessThan(300);
    return r.body.data;
  };
  return { call, ok };
}

export type Api = Awaited<ReturnType<typeof api>>;

export async function roomType(a: Api, code: string, rate: number): Promise<string> {
  const t = await a.ok<{ id: string }>('POST', '/rooms/types', { name: `Type ${code}`, code, base_rate: rate, rates: [] });
  return t.id;
}

export async function room(a: Api, number: string, typeId: string): Promise<string> {
  return (await a.ok<{ id: string }>('POST', '/rooms', { room_number: number, room_type_id: typeId, floor: 1 })).id;
}

/** A new guest booked (bed and breakfast, two adults) into a room from 14:00 (or inTime) on day inAfter to 12:00 on day outAfter after today. */
export async function book(
  a: Api,
  p: { roomId: string; rate: number; guest: string; phone: string; inAfter: number; outAfter: number; notes?: string; inTime?: string },
): Promise<{ id: string; inDay: string; outDay: string }> {
  const guest = await a.ok<{ id: string }>('POST', '/guests', { name: p.guest, phone: p.phone });
  const inDay = hotelDay(p.inAfter);
  const outDay = hotelDay(p.outAfter);
  const made = await a.ok<{ id: string }>('POST', '/reservations', {
    guest_id: guest.id,
    booking_type: 'BB',
    check_in: `${inDay}T${p.inTime ?? '14:00'}`,
    check_out: `${outDay}T12:00`,
    notes: p.notes,
    rooms: [{ room_id: p.roomId, room_rate: p.rate, adults: 2 }],
  });
  return { id: made.id, inDay, outDay };
}

