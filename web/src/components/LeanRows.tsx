// The rows of long lists (fifty items, twenty-five orders a page) in plain
// elements that wear the classes and CSS variables of Mantine's own Table,
// Text, Anchor, Badge, Group and Button: the same markup, so the same look and
// focus ring, without a thousand Mantine components to render before the first
// row shows. LeanRows.test.ts holds each piece to Mantine's markup.

import { Anchor, Badge, Button, Group, Table, Text, UnstyledButton } from '@mantine/core';
import type { CSSProperties, ReactNode } from 'react';
import { Link } from 'react-router';

/** The table props ListTable gives Mantine's Table; a lean row carries the data attributes they set. */
export const LIST_TABLE_PROPS = { highlightOnHover: true, verticalSpacing: 'sm' } as const;

/** The style of figures in table cells: digits of one width, never broken across lines. */
export const FIGURES = { fontVariantNumeric: 'tabular-nums', whiteSpace: 'nowrap' } as const;

/** Mantine's rem(): pixels scaled with the theme. */
const rem = (px: number) => `calc(${px / 16}rem * var(--mantine-scale))`;

/** A theme colour as Mantine's `c` prop writes it: "dimmed" or "red.8". */
export type TextColor = 'dimmed' | `${string}.${number}`;
const colorVar = (c: TextColor) => `var(--mantine-color-${c.replace('.', '-')})`;

const cls = {
  tr: `${Table.classes.tr} mantine-Table-tr`,
  td: `${Table.classes.td} mantine-Table-td`,
  text: `mantine-focus-auto ${Text.classes.root} mantine-Text-root`,
  anchor: `mantine-focus-auto ${Anchor.classes.root} ${Text.classes.root} mantine-Text-root mantine-Anchor-root`,
  badge: `${Badge.classes.root} mantine-Badge-root`,
  badgeLabel: `${Badge.classes.label} mantine-Badge-label`,
  group: `${Group.classes.root} mantine-Group-root`,
  button: `mantine-focus-auto mantine-active ${Button.classes.root} mantine-Button-root ${UnstyledButton.classes.root} mantine-UnstyledButton-root`,
  buttonInner: `${Button.classes.inner} mantine-Button-inner`,
  buttonLabel: `${Button.classes.label} mantine-Button-label`,
};

/** A body row of a ListTable. */
export function LeanTr({ testId, children }: { testId?: string; children: ReactNode }) {
  return (
    <tr className={cls.tr} data-with-row-border="true" data-hover="true" data-testid={testId}>
      {children}
    </tr>
  );
}

export function LeanTd({ align, children }: { align?: 'right'; children?: ReactNode }) {
  return (
    <td style={align ? { textAlign: align } : undefined} className={cls.td}>
      {children}
    </td>
  );
}

/** Mantine's Text: a paragraph, or a span inside a line. */
export function LeanText({
  size,
  c,
  fw,
  span,
  style,
  children,
}: {
  size?: 'xs' | 'sm';
  c?: TextColor;
  fw?: number;
  span?: boolean;
  style?: CSSProperties;
  children: ReactNode;
}) {
  const Tag = span ? 'span' : 'p';
  const css: Record<string, string | number> = size ? { '--text-fz': `var(--mantine-font-size-${size})`, '--text-lh': `var(--mantine-line-height-${size})` } : {};
  Object.assign(css, style);
  if (c) css.color = colorVar(c);
  if (fw !== undefined) css.fontWeight = fw;
  return (
    <Tag style={css as CSSProperties} className={cls.text} data-size={size}>
      {children}
    </Tag>
  );
}

/** Mantine's Anchor around a router link, in bold: a row's name that opens its record. */
export function LeanLink({ to, children }: { to: string; children: ReactNode }) {
  return (
    <Link to={to} style={{ fontWeight: 600 }} className={cls.anchor} data-underline="hover">
      {children}
    </Link>
  );
}

/** Mantine's light Badge. */
export function LeanBadge({ color, size, ml, style, children }: { color: string; size?: 'sm'; ml?: number; style?: CSSProperties; children: ReactNode }) {
  const css: Record<string, string | number> = size
    ? { '--badge-height': `var(--badge-height-${size})`, '--badge-padding-x': `var(--badge-padding-x-${size})`, '--badge-fz': `var(--badge-fz-${size})` }
    : {};
  css['--badge-bg'] = `var(--mantine-color-${color}-light)`;
  css['--badge-color'] = `var(--mantine-color-${color}-light-color)`;
  css['--badge-bd'] = `${rem(1)} solid transparent`;
  Object.assign(css, style);
  if (ml !== undefined) css.marginLeft = rem(ml);
  return (
    <div style={css as CSSProperties} className={cls.badge} data-variant="light" data-size={size}>
      <span className={cls.badgeLabel}>{children}</span>
    </div>
  );
}

/** Mantine's Group that keeps its children on one line. */
export function LeanGroup({ gap, justify = 'flex-start', children }: { gap: number; justify?: 'flex-start' | 'flex-end'; children: ReactNode }) {
  const css = { '--group-gap': rem(gap), '--group-align': 'center', '--group-justify': justify, '--group-wrap': 'nowrap' };
  return (
    <div style={css as CSSProperties} className={cls.group}>
      {children}
    </div>
  );
}

/** Mantine's extra-small Button: "default" (outlined), or "subtle" in a colour. */
export function LeanButton({
  variant,
  color,
  onClick,
  'aria-label': ariaLabel,
  children,
}: {
  variant: 'default' | 'subtle';
  color?: string;
  onClick: () => void;
  'aria-label'?: string;
  children: ReactNode;
}) {
  const colours =
    variant === 'default'
      ? {
          '--button-bg': 'var(--mantine-color-default)',
          '--button-hover': 'var(--mantine-color-default-hover)',
          '--button-color': 'var(--mantine-color-default-color)',
          '--button-bd': `${rem(1)} solid var(--mantine-color-default-border)`,
        }
      : {
          '--button-bg': 'transparent',
          '--button-hover': `var(--mantine-color-${color}-light-hover)`,
          '--button-color': `var(--mantine-color-${color}-light-color)`,
          '--button-bd': `${rem(1)} solid transparent`,
        };
  const css = {
    '--button-height': 'var(--button-height-xs)',
    '--button-padding-x': 'var(--button-padding-x-xs)',
    '--button-fz': 'var(--mantine-font-size-xs)',
    '--button-radius': 'var(--mantine-radius-md)',
    ...colours,
  };
  return (
    <button style={css as CSSProperties} className={cls.button} data-variant={variant} data-size="xs" type="button" aria-label={ariaLabel} onClick={onClick}>
      <span className={cls.buttonInner}>
        <span className={cls.buttonLabel}>{children}</span>
      </span>
    </button>
  );
}
