/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_PRODUCT_SITE?: string;
  readonly VITE_COMPANY_SITE?: string;
  readonly VITE_STORAGE_BASE?: string;
}
