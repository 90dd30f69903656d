// Tabs across the restaurant screens: the terminal and the order list.

import { Tabs } from '@mantine/core';
import { useLocation, useNavigate } from 'react-router';

export function PosTabs() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const active = pathname.startsWith('/dashboard/pos/orders') ? 'orders' : 'terminal';
  return (
    <Tabs value={active} onChange={(v) => navigate(v === 'orders' ? '/dashboard/pos/orders' : '/dashboard/pos')} className="no-print">
      <Tabs.List>
        <Tabs.Tab value="terminal">Terminal</Tabs.Tab>
        <Tabs.Tab value="orders">Orders</Tabs.Tab>
      </Tabs.List>
    </Tabs>
  );
}
