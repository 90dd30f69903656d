import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// During development the API is whatever TOVREL_API points at: a running
// tovrel-desktop, or the small mock in tests/mock for working on screens.
const api = process.env.TOVREL_API ?? 'http://127.0.0.1:8080';

export default defineConfig({
  plugins: [react()],
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    chunkSizeWarningLimit: 1500,
  },
  server: {
    host: '127.0.0.1',
    proxy: {
      '/api': { target: api, ws: true, changeOrigin: false },
      '/health': { target: api },
      '/uploads': { target: api },
    },
  },
});
