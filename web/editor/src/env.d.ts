declare const __VELMOX_CLOUD_API_ORIGIN__: string;
