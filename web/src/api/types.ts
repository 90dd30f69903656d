// Records the notification API answers with.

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
