import { createTheme } from '@mantine/core';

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
