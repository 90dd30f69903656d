import { createTheme, type CSSVariablesResolver } from '@mantine/core';

const fonts = '"Noto Sans", "Noto Sans Sinhala", "Noto Sans Tamil", system-ui, sans-serif';

export const theme = createTheme({
  primaryColor: 'teal',
  // Filled buttons and badges carry white text: the darkest shade keeps it at
  // 4.5:1 or more (teal's default shade gives 2.5:1).
  primaryShade: { light: 9, dark: 8 },
  fontFamily: fonts,
  headings: { fontFamily: fonts, fontWeight: '650' },
  defaultRadius: 'md',
  components: {
    Button: { defaultProps: { radius: 'md' } },
    // Every dialog's close button is named for screen readers.
    Modal: { defaultProps: { closeButtonProps: { 'aria-label': 'Close dialog' } } },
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
    // Light badges and buttons write in the colour's darkest shade on its
    // palest: for yellow, orange and red that is still below 4.5:1.
    '--mantine-color-yellow-light-color': '#7a5200',
    '--mantine-color-orange-light-color': '#8a3c00',
    '--mantine-color-red-light-color': '#a51d1d',
  },
  dark: {},
});
