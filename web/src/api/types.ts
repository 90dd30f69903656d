// Records the identity API answers with.

export interface Permission {
  id: number;
  key: string;
  description: string;
}

export interface Role {
  id: number;
  name: string;
  description: string;
  created_by_id?: number;
  permissions?: Permission[];
}

export interface User {
  id: number;
  email: string;
  name: string;
  phone?: string;
  password_change_required?: boolean;
  created_at?: string;
  roles?: Role[];
}

export interface SessionAnswer {
  access_token: string;
  refresh_token: string;
  user: Pick<User, 'id' | 'email' | 'name'>;
}

export interface SetupStatus {
  setup_complete: boolean;
  client_mode_available: boolean;
}

export interface SetupResult {
  access_token: string;
  refresh_token: string;
  recovery_key: string;
  backup_key?: string;
}

export interface MainComputer {
  name: string;
  url: string;
}

export interface NotificationItem {
  id: string;
  type: string;
  title: string;
  subtitle: string;
  reference_id: string;
  created_at: string;
  link_path: string;
}

export interface NotificationSummary {
  total_count: number;
  items: NotificationItem[];
}
