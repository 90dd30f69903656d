// Lint rules of the web client. The React hooks rules are errors: a missing
// effect dependency or a hook called conditionally is a bug, not a style.

import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const hooksRules = Object.fromEntries(Object.keys(reactHooks.configs['recommended-latest'].rules).map((rule) => [rule, 'error']));

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'test-results/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: { globals: globals.browser },
    plugins: { 'react-hooks': reactHooks },
    rules: hooksRules,
  },
  {
    files: ['tests/**/*.{ts,mjs}', '*.config.{ts,js,cjs}', 'tools/**/*.mjs'],
    languageOptions: { globals: globals.node },
  },
  {
    files: ['tests/e2e/specs/**/*.ts'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ['**/*.cjs'],
    languageOptions: { sourceType: 'commonjs' },
  },
);
