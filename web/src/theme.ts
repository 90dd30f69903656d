import { createTheme, type CSSVariablesResolver } from '@mantine/core';

const fonts = '"Noto Sans", "Noto Sans Sinhala", "Noto Sans Tamil", system-ui, sans-serif';

export const theme = createTheme({
  primaryColor: 'teal',
  fontFamily: fonts,
  headings: { fontFamily: fonts, fontWeight: '650' },
  defaultRadius: 'md',
  components: {
    Button: { defaultProps: { radius: 'md' } },
  },
});

// Text must stay readable (4.5:1) on the page's grey and on the light
// backgrounds of the selected menu entry and the user's initials: the stock
// dimmed grey and light teal fall short.
export const cssVariablesResolver: CSSVariablesResolver = () => ({
  variables: {},
  light: {
    '--mantine-color-dimmed': '#5c636a',
    '--mantine-color-teal-light': 'var(--mantine-color-teal-0)',
    '--mantine-color-teal-light-hover': 'var(--mantine-color-teal-1)',
  },
  dark: {},
});
