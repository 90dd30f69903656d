// This app's print bridge: QZ Tray, loaded only when a receipt is first
// printed through it, signed by this server.

import { api } from '../../api';
import { createQzBridge, type QzLib } from './qz';

export const qzBridge = createQzBridge({
  load: () => import('qz-tray').then((m) => m.default as QzLib),
  http: api,
});
