// Front-desk routes of the mock API (rooms, guests, reservations, bills,
// settings), seeded with a small hotel so every screen has something to show.
// Only for working on screens and screenshots; no test relies on it.

import { randomUUID } from 'node:crypto';

const r2 = (x) => Math.sign(x) * Math.round(Math.abs(x) * 100 + 1e-9) / 100;
const iso = (wall) => (/Z$|[+-]\d\d:\d\d$/.test(wall) ? new Date(wall).toISOString() : new Date(`${wall.length === 10 ? `${wall}T00:00` : wall}:00Z`).toISOString());
const nightsOf = (a, b) => Math.max(1, Math.ceil((new Date(b) - new Date(a)) / 3_600_000 / 24));
const day = (n) => new Date(Date.now() + n * 86_400_000).toISOString().slice(0, 10);

export function registerFrontDesk(on, now) {
  const s = { types: [], rooms: [], guests: [], reservations: [], bills: [], charges: [], settings: null };
  s.settings = { id: 1, business_name: 'Lagoon View Hotel', tax_rate: 12, tax_enabled: true, discount_enabled: true, discount_rate: 10, discount_min_amount: 1000, logo_url: '', receipt_header_mode: 'BOTH', updated_at: now(), time_zone: 'Asia/Colombo' };
  const type = (name, code, base, rates = []) => {
    const t = { id: randomUUID(), name, code, description: '', base_rate: base, advanced_rates_enabled: rates.length > 0, is_active: true, rates };
    s.types.push(t);
    return t;
  };
  const std = type('Standard', 'STD', 12000);
  const dlx = type('Deluxe', 'DLX', 15000, [{ booking_type: 'BB', enabled: true, price_1: 16000, price_2: 18500, price_3: 21000, price_4_plus: 24000 }]);
  for (const [n, t, f, st] of [['101', std, 1, 'AVAILABLE'], ['102', std, 1, 'OCCUPIED'], ['103', std, 1, 'DIRTY'], ['104', std, 1, 'AVAILABLE'], ['201', dlx, 2, 'AVAILABLE'], ['202', dlx, 2, 'CLEANING'], ['203', dlx, 2, 'OUT_OF_SERVICE']]) {
    s.rooms.push({ id: randomUUID(), room_number: n, room_type_id: t.id, floor: f, status: st, notes: st === 'OUT_OF_SERVICE' ? 'Air conditioner repair' : '', is_active: true });
  }
  const guest = (name, phone, nic, nationality) => {
    const g = { id: randomUUID(), name, phone, nic, email: '', nationality, address: '', notes: '', nic_photo_url: '', nic_photo_back_url: '', created_at: now() };
    s.guests.push(g);
    return g;
  };
  const g1 = guest('Anura Fernando', '0771234567', '851234567V', 'Sri Lankan');
  const g2 = guest('Maria Keller', '+4915112345678', 'C01X00T47', 'German');
  guest('Ravi Shankar', '0719876543', '199012345678', 'Indian');

  const view = (r) => ({ ...r, guest: s.guests.find((g) => g.id === r.guest_id), rooms: r.rooms.map((x) => ({ ...x, room: { id: x.room_id, room_number: s.rooms.find((y) => y.id === x.room_id)?.room_number } })) });
  const billView = (b) => ({ ...b });
  const recalc = (b) => {
    const sub = b.items.filter((i) => i.item_type !== 'DISCOUNT').reduce((a, i) => a + i.amount, 0);
    const disc = b.items.filter((i) => i.item_type === 'DISCOUNT').reduce((a, i) => a + i.amount, 0);
    const paid = b.payments.reduce((a, p) => a + p.amount, 0);
    Object.assign(b, { sub_total: r2(sub), discount_total: r2(disc), grand_total: r2(Math.max(sub - disc, 0) + b.tax_amount), paid_amount: r2(paid) });
    b.balance = r2(b.grand_total - paid);
  };
  const newBill = (body) => {
    const b = { id: randomUUID(), bill_number: `BILL-${String(s.bills.length + 1).padStart(5, '0')}`, reservation_id: body.reservation_id ?? null, guest_id: body.guest_id ?? null, guest_name: body.guest_name ?? '', guest_mobile: body.guest_mobile ?? '', bill_type: body.bill_type === 'GUEST' ? 'GUEST' : 'WALK_IN', status: 'OPEN', sub_total: 0, tax_amount: 0, discount_total: 0, grand_total: 0, paid_amount: 0, balance: 0, notes: body.notes ?? '', created_by_name: 'Nadeesha Perera', created_at: now(), items: [], payments: [] };
    s.bills.push(b);
    return b;
  };
  const openBillFor = (r) => {
    if (s.bills.find((b) => b.reservation_id === r.id && b.status === 'OPEN')) return;
    const g = s.guests.find((x) => x.id === r.guest_id);
    const b = newBill({ reservation_id: r.id, guest_id: g.id, guest_name: g.name, guest_mobile: g.phone, bill_type: 'GUEST' });
    const n = nightsOf(r.check_in, r.check_out);
    for (const x of r.rooms) {
      const num = s.rooms.find((y) => y.id === x.room_id).room_number;
      b.items.push({ id: randomUUID(), item_type: 'ROOM', description: `Room ${num} — ${n} night(s) @ LKR ${x.room_rate.toFixed(2)}`, quantity: n, unit_price: x.room_rate, amount: r2(n * x.room_rate), created_at: now() });
    }
    recalc(b);
  };
  const conflict = (roomsIn, ci, co, except) => {
    const taken = [];
    for (const x of roomsIn) {
      const hit = s.reservations.some((r) => r.id !== except && ['PENDING', 'CONFIRMED', 'CHECKED_IN'].includes(r.status) && r.rooms.some((y) => y.room_id === x.room_id) && new Date(r.check_in) < new Date(co) && new Date(r.check_out) > new Date(ci));
      if (hit) taken.push(s.rooms.find((y) => y.id === x.room_id).room_number);
    }
    taken.sort();
    if (taken.length === 1) return `room ${taken[0]} is already booked for the selected dates`;
    if (taken.length > 1) return `rooms ${taken.join(', ')} are already booked for the selected dates`;
    return null;
  };
  const build = (b) => {
    const ci = iso(b.check_in);
    const co = iso(b.check_out);
    if (!(new Date(co) > new Date(ci))) return { error: 'invalid input: check_out must be after check_in' };
    const n = nightsOf(ci, co);
    const rooms = (b.rooms ?? []).map((x) => ({ id: randomUUID(), room_id: x.room_id, room_rate: r2(x.room_rate ?? 0), adults: Math.max(1, x.adults ?? 1), children: Math.max(0, x.children ?? 0), total_amount: r2(n * (x.room_rate ?? 0)) }));
    if (!rooms.length) return { error: 'invalid input: at least one room is required' };
    return { ci, co, rooms, total: r2(rooms.reduce((a, x) => a + x.total_amount, 0)) };
  };
  const reserve = (guestId, body, status) => {
    const v = build(body);
    if (v.error) return [400, v];
    const c = conflict(v.rooms, v.ci, v.co);
    if (c) return [409, { error: c }];
    const r = { id: randomUUID(), guest_id: guestId, booking_type: (body.booking_type ?? '').toUpperCase(), status, check_in: v.ci, check_out: v.co, total_amount: v.total, notes: body.notes ?? '', is_approved: false, created_at: now(), rooms: v.rooms };
    s.reservations.push(r);
    if (status === 'CHECKED_IN') for (const x of r.rooms) s.rooms.find((y) => y.id === x.room_id).status = 'OCCUPIED';
    return [201, r];
  };
  // A stay in progress and a booking to come.
  const [, inHouse] = reserve(g1.id, { booking_type: 'BB', check_in: `${day(-1)}T14:00`, check_out: `${day(2)}T11:00`, rooms: [{ room_id: s.rooms[1].id, room_rate: 12000, adults: 2 }] }, 'CHECKED_IN');
  openBillFor(inHouse);
  s.bills[0].payments.push({ id: randomUUID(), amount: 10000, payment_method: 'CARD', reference: 'slip 4471', received_by_name: 'Nadeesha Perera', created_at: now() });
  recalc(s.bills[0]);
  reserve(g2.id, { booking_type: 'HB', check_in: `${day(3)}T14:00`, check_out: `${day(6)}T12:00`, rooms: [{ room_id: s.rooms[4].id, room_rate: 18500, adults: 2 }, { room_id: s.rooms[0].id, room_rate: 12000, adults: 1, children: 1 }] }, 'PENDING');
  s.charges.push({ id: randomUUID(), name: 'Service charge', charge_type: 'SERVICE_CHARGE', amount_type: 'PERCENTAGE', amount: 10, is_active: true });
  s.charges.push({ id: randomUUID(), name: 'Staff meal', charge_type: 'DISCOUNT', amount_type: 'FIXED', amount: 500, is_active: false });

  const find = (list, id) => list.find((x) => x.id === id);
  const q = (req) => new URL(req.url, 'http://mock').searchParams;
  const A = true;

  on('GET', '/api/v1/rooms/types', () => [200, { room_types: s.types, count: s.types.length }], A);
  on('POST', '/api/v1/rooms/types', (_q, _r, b) => {
    if (s.types.some((t) => t.is_active && t.code === b.code?.trim().toUpperCase())) return [409, { error: 'room type with given code already exists' }];
    return [201, type(b.name.trim(), b.code.trim().toUpperCase(), b.base_rate ?? 0, b.rates ?? [])];
  }, A);
  on('PATCH', '/api/v1/rooms/types/:id', (_q, _r, b, _m, [id]) => { const t = find(s.types, id); Object.assign(t, b); return [200, t]; }, A);
  on('GET', '/api/v1/rooms/status-board', () => [200, { rooms: s.rooms.filter((r) => r.is_active).map((r) => {
    const t = find(s.types, r.room_type_id);
    const res = s.reservations.filter((x) => ['CHECKED_IN', 'CONFIRMED', 'PENDING'].includes(x.status) && x.rooms.some((y) => y.room_id === r.id)).sort((a, b) => (a.status === 'CHECKED_IN' ? -1 : b.status === 'CHECKED_IN' ? 1 : 0))[0];
    return { id: r.id, room_number: r.room_number, floor: r.floor, status: r.status, room_type_name: t.name, room_type_code: t.code, base_rate: t.base_rate, current_reservation: res ? { ...res, adults: 2, children: 0, guest: find(s.guests, res.guest_id) } : null };
  }), count: s.rooms.length }], A);
  on('GET', '/api/v1/rooms', (req) => {
    const p = q(req);
    const list = s.rooms.filter((r) => r.is_active && (!p.get('status') || r.status === p.get('status')) && (!p.get('room_type_id') || r.room_type_id === p.get('room_type_id')));
    const off = Number(p.get('offset') ?? 0);
    return [200, { rooms: list.slice(off, off + Number(p.get('limit') ?? 50)), count: list.length }];
  }, A);
  on('POST', '/api/v1/rooms', (_q, _r, b) => {
    const n = b.room_number.trim().toUpperCase();
    if (s.rooms.some((r) => r.is_active && r.room_number === n)) return [409, { error: 'room with given room_number already exists' }];
    const r = { id: randomUUID(), room_number: n, room_type_id: b.room_type_id, floor: b.floor ?? 0, status: 'AVAILABLE', notes: b.notes ?? '', is_active: true };
    s.rooms.push(r);
    return [201, r];
  }, A);
  on('PATCH', '/api/v1/rooms/:id/status', (_q, _r, b, _m, [id]) => { const r = find(s.rooms, id); r.status = b.status; r.notes = b.notes ?? ''; return [200, r]; }, A);
  on('PATCH', '/api/v1/rooms/:id', (_q, _r, b, _m, [id]) => { const r = find(s.rooms, id); Object.assign(r, b); return [200, r]; }, A);
  on('DELETE', '/api/v1/rooms/:id', (_q, res, _b, _m, [id]) => { find(s.rooms, id).is_active = false; res.writeHead(204); res.end(); }, A);

  on('GET', '/api/v1/guests/by-phone', (req) => { const g = s.guests.find((x) => x.phone === q(req).get('phone')?.trim()); return g ? [200, g] : [404, { error: 'guest not found' }]; }, A);
  on('GET', '/api/v1/guests/:id/nic-photo-urls', () => [200, { front_url: '', back_url: '' }], A);
  on('POST', '/api/v1/guests/:id/nic-upload-token', () => { const t = randomUUID().replace(/-/g, '') + randomUUID().replace(/-/g, ''); return [201, { token: t, upload_url: `http://192.168.1.20:8080/public/upload/${t}`, expires_at: new Date(Date.now() + 900_000).toISOString() }]; }, A);
  on('GET', '/api/v1/guests', (req) => {
    const t = (q(req).get('search') ?? '').toLowerCase();
    const list = s.guests.filter((g) => !t || [g.name, g.nic, g.phone].some((v) => v?.toLowerCase().includes(t))).sort((a, b) => a.name.localeCompare(b.name));
    return [200, { guests: list.slice(0, Number(q(req).get('limit') ?? 50)), count: list.length, total: list.length }];
  }, A);
  on('POST', '/api/v1/guests', (_q, _r, b) => {
    if (s.guests.some((g) => g.phone === b.phone.trim())) return [409, { error: 'guest with given phone already exists' }];
    return [201, guest(b.name.trim(), b.phone.trim(), b.nic ?? '', b.nationality ?? '')];
  }, A);
  on('PATCH', '/api/v1/guests/:id', (_q, _r, b, _m, [id]) => { const g = find(s.guests, id); Object.assign(g, b); return [200, g]; }, A);
  on('DELETE', '/api/v1/guests/:id', (_q, _r, _b, _m, [id]) => {
    if (s.reservations.some((r) => r.guest_id === id)) return [409, { error: 'cannot delete a guest with existing reservations' }];
    s.guests = s.guests.filter((g) => g.id !== id);
    return [200, { deleted: true }];
  }, A);

  on('GET', '/api/v1/reservations/checked-in', () => { const l = s.reservations.filter((r) => r.status === 'CHECKED_IN').map(view); return [200, { reservations: l, count: l.length }]; }, A);
  on('GET', '/api/v1/reservations', (req) => {
    const st = q(req).get('status');
    const l = s.reservations.filter((r) => !st || r.status === st).sort((a, b) => b.check_in.localeCompare(a.check_in)).map(view);
    return [200, { reservations: l, count: l.length, total: l.length }];
  }, A);
  on('GET', '/api/v1/reservations/:id', (_q, _r, _b, _m, [id]) => [200, view(find(s.reservations, id))], A);
  on('POST', '/api/v1/reservations/walk-in', (_q, _r, b) => {
    let g = s.guests.find((x) => x.phone === b.guest_phone.trim());
    if (!g) g = guest(b.guest_name.trim(), b.guest_phone.trim(), b.guest_nic ?? '', '');
    const later = new Date(iso(b.check_in)) > new Date();
    const out = reserve(g.id, b, later ? 'PENDING' : 'CHECKED_IN');
    if (out[0] !== 201) return out;
    if (!later) openBillFor(out[1]);
    return [201, view(out[1])];
  }, A);
  on('POST', '/api/v1/reservations', (_q, _r, b) => { const out = reserve(b.guest_id, b, 'PENDING'); return out[0] === 201 ? [201, view(out[1])] : out; }, A);
  on('PATCH', '/api/v1/reservations/:id', (_q, _r, b, _m, [id]) => {
    const r = find(s.reservations, id);
    const v = build({ ...b, rooms: b.rooms ?? r.rooms });
    if (v.error) return [400, v];
    const c = conflict(v.rooms, v.ci, v.co, id);
    if (c) return [409, { error: c }];
    Object.assign(r, { booking_type: b.booking_type, check_in: v.ci, check_out: v.co, rooms: v.rooms, total_amount: v.total, notes: b.notes ?? r.notes, is_approved: false });
    return [200, view(r)];
  }, A);
  const act = (fn) => (_q, _r, _b, _m, [id]) => { const r = find(s.reservations, id); const e = fn(r); return e ? [400, { error: e }] : [200, view(r)]; };
  on('POST', '/api/v1/reservations/:id/approve', act((r) => { r.is_approved = true; }), A);
  on('POST', '/api/v1/reservations/:id/cancel', act((r) => { if (['CHECKED_OUT', 'CANCELLED'].includes(r.status)) return 'invalid input: cannot cancel a completed or already cancelled reservation'; r.status = 'CANCELLED'; }), A);
  on('POST', '/api/v1/reservations/:id/check-in', act((r) => {
    if (!['PENDING', 'CONFIRMED'].includes(r.status)) return 'invalid input: can only check-in PENDING or CONFIRMED reservations';
    r.status = 'CHECKED_IN';
    for (const x of r.rooms) find(s.rooms, x.room_id).status = 'OCCUPIED';
    openBillFor(r);
  }), A);
  on('POST', '/api/v1/reservations/:id/check-out', act((r) => {
    if (r.status !== 'CHECKED_IN') return 'invalid input: can only check-out CHECKED_IN reservations';
    r.status = 'CHECKED_OUT';
    for (const x of r.rooms) find(s.rooms, x.room_id).status = 'DIRTY';
  }), A);

  on('GET', '/api/v1/billing/unified', () => [200, { items: s.bills.map((b) => ({ id: b.id, number: b.bill_number, source: 'BILL', customer_name: b.guest_name, customer_phone: b.guest_mobile, customer_type: b.bill_type, payment_status: b.status === 'VOIDED' ? 'Voided' : b.grand_total > 0 && b.balance <= 0 ? 'Full Paid' : b.paid_amount > 0 ? 'Partial Paid' : 'Non Paid', raw_status: b.status, grand_total: b.grand_total, paid_amount: b.paid_amount, balance: b.balance, payment_method: '', created_at: b.created_at })), total: s.bills.length, count: s.bills.length }], A);
  on('GET', '/api/v1/billing/bills/by-reservation/:id', (_q, _r, _b, _m, [id]) => { const b = s.bills.find((x) => x.reservation_id === id && x.status === 'OPEN'); return b ? [200, billView(b)] : [404, { error: 'bill not found for reservation' }]; }, A);
  on('GET', '/api/v1/billing/bills/:id', (_q, _r, _b, _m, [id]) => [200, billView(find(s.bills, id))], A);
  on('GET', '/api/v1/billing/bills', () => [200, { bills: s.bills.map((b) => ({ ...b, items: null, payments: null })), count: s.bills.length }], A);
  on('POST', '/api/v1/billing/bills', (_q, _r, b) => [201, newBill(b)], A);
  on('POST', '/api/v1/billing/bills/:id/items', (_q, _r, b, _m, [id]) => {
    const bill = find(s.bills, id);
    if (bill.status !== 'OPEN') return [400, { error: 'invalid input: can only add items to OPEN bills' }];
    const qn = b.quantity > 0 ? b.quantity : 1;
    bill.items.push({ id: randomUUID(), item_type: b.item_type, description: b.description, quantity: qn, unit_price: r2(b.unit_price), amount: r2(qn * b.unit_price), created_at: now() });
    recalc(bill);
    return [201, bill];
  }, A);
  on('POST', '/api/v1/billing/bills/:id/payments', (_q, _r, b, _m, [id]) => {
    const bill = find(s.bills, id);
    bill.payments.push({ id: randomUUID(), amount: r2(b.amount), payment_method: b.payment_method.trim().toUpperCase(), reference: b.reference ?? '', notes: b.notes ?? '', received_by_name: 'Nadeesha Perera', created_at: now() });
    recalc(bill);
    return [201, bill];
  }, A);
  on('POST', '/api/v1/billing/bills/:id/finalize', (_q, _r, _b, _m, [id]) => { const b = find(s.bills, id); if (b.status !== 'OPEN') return [404, { error: 'bill not found or not open' }]; b.status = 'FINALIZED'; return [200, b]; }, A);
  on('POST', '/api/v1/billing/bills/:id/void', (_q, _r, _b, _m, [id]) => { const b = find(s.bills, id); b.status = 'VOIDED'; return [200, b]; }, A);

  on('GET', '/api/v1/settings/charges', () => [200, { charges: s.charges, count: s.charges.length }], A);
  on('POST', '/api/v1/settings/charges', (_q, _r, b) => { const c = { id: randomUUID(), ...b, is_active: true }; s.charges.push(c); return [201, c]; }, A);
  on('PUT', '/api/v1/settings/charges/:id', (_q, _r, b, _m, [id]) => { const c = find(s.charges, id); Object.assign(c, b); return [200, c]; }, A);
  on('DELETE', '/api/v1/settings/charges/:id', (_q, _r, _b, _m, [id]) => { s.charges = s.charges.filter((c) => c.id !== id); return [200, { status: 'deleted' }]; }, A);
  on('GET', '/api/v1/settings', () => [200, s.settings], A);
  on('PUT', '/api/v1/settings', (_q, _r, b) => { Object.assign(s.settings, b, { updated_at: now() }); return [200, s.settings]; }, A);
  on('DELETE', '/api/v1/settings/logo', () => { s.settings.logo_url = ''; return [200, { message: 'logo deleted' }]; }, A);
}
