import { Anchor, Badge, Button, Group, MantineProvider, Table, Text } from '@mantine/core';
import type { ReactElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { Link, MemoryRouter } from 'react-router';
import { describe, expect, it } from 'vitest';
import { theme } from '../theme';
import { FIGURES as tabular, LIST_TABLE_PROPS, LeanBadge, LeanButton, LeanGroup, LeanLink, LeanTd, LeanText, LeanTr } from './LeanRows';

/** The markup of an element inside a list table's body, without the theme's style sheets. */
function markup(el: ReactElement): string {
  const page = (
    <MantineProvider theme={theme}>
      <MemoryRouter>
        <Table {...LIST_TABLE_PROPS}>
          <Table.Tbody>{el}</Table.Tbody>
        </Table>
      </MemoryRouter>
    </MantineProvider>
  );
  return renderToStaticMarkup(page).replace(/<style[^>]*>[\s\S]*?<\/style>/g, '');
}

const nothing = () => {};
const statusStyle = { flexShrink: 0, overflow: 'visible' } as const;

// Each lean piece against the Mantine component it stands for, with the props the
// lists give it (StatusBadge's, Money's and Fig's among them).
const cases: Array<[string, ReactElement, ReactElement]> = [
  [
    'row and cells',
    <Table.Tr data-testid="r">
      <Table.Td>a</Table.Td>
      <Table.Td ta="right">b</Table.Td>
    </Table.Tr>,
    <LeanTr testId="r">
      <LeanTd>a</LeanTd>
      <LeanTd align="right">b</LeanTd>
    </LeanTr>,
  ],
  [
    'link',
    <Anchor component={Link} to="/x/1" fw={600}>
      Rice
    </Anchor>,
    <LeanLink to="/x/1">Rice</LeanLink>,
  ],
  [
    'dimmed line',
    <Text size="xs" c="dimmed">
      SKU-1
    </Text>,
    <LeanText size="xs" c="dimmed">
      SKU-1
    </LeanText>,
  ],
  ['small line', <Text size="sm">Ann</Text>, <LeanText size="sm">Ann</LeanText>],
  [
    'dimmed line kept whole',
    <Text size="xs" c="dimmed" style={{ whiteSpace: 'nowrap' }}>
      t
    </Text>,
    <LeanText size="xs" c="dimmed" style={{ whiteSpace: 'nowrap' }}>
      t
    </LeanText>,
  ],
  [
    'bold red figure',
    <Text span size="sm" fw={600} c="red.8" style={tabular}>
      1.5
    </Text>,
    <LeanText span size="sm" fw={600} c="red.8" style={tabular}>
      1.5
    </LeanText>,
  ],
  [
    'plain figure',
    <Text span size="sm" style={tabular}>
      2
    </Text>,
    <LeanText span size="sm" style={tabular}>
      2
    </LeanText>,
  ],
  [
    'amount',
    <Text span style={tabular}>
      10.00
    </Text>,
    <LeanText span style={tabular}>
      10.00
    </LeanText>,
  ],
  [
    'small badge',
    <Badge color="red" variant="light" ml={6} size="sm">
      Low
    </Badge>,
    <LeanBadge color="red" ml={6} size="sm">
      Low
    </LeanBadge>,
  ],
  [
    'status badge',
    <Badge color="teal" variant="light" tt="none" style={statusStyle}>
      Approved
    </Badge>,
    <LeanBadge color="teal" style={{ ...statusStyle, textTransform: 'none' }}>
      Approved
    </LeanBadge>,
  ],
  [
    'group at the end',
    <Group gap={4} wrap="nowrap" justify="flex-end">
      x
    </Group>,
    <LeanGroup gap={4} justify="flex-end">
      x
    </LeanGroup>,
  ],
  [
    'group at the start',
    <Group gap={6} wrap="nowrap">
      x
    </Group>,
    <LeanGroup gap={6}>x</LeanGroup>,
  ],
  [
    'outlined button',
    <Button size="xs" variant="default" aria-label="Edit Rice" onClick={nothing}>
      Edit
    </Button>,
    <LeanButton variant="default" aria-label="Edit Rice" onClick={nothing}>
      Edit
    </LeanButton>,
  ],
  [
    'subtle red button',
    <Button size="xs" variant="subtle" color="red" aria-label="Deactivate Rice" onClick={nothing}>
      Deactivate
    </Button>,
    <LeanButton variant="subtle" color="red" aria-label="Deactivate Rice" onClick={nothing}>
      Deactivate
    </LeanButton>,
  ],
];

describe('lean list rows', () => {
  it.each(cases)('%s: the same markup as Mantine', (_, mantine, lean) => {
    const want = markup(mantine);
    expect(want).toMatch(/class="/);
    expect(markup(lean)).toBe(want);
  });
});
